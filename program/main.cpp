// The check program: the seven cases of hook_chain under GoogleTest.
#include "kit/runner/run_cases.hpp"
#include "scenarios/hook_chain.hpp"

int main(int argc, char** argv) {
    return kit::run_cases(scenarios::hook_chain_cases, argc, argv);
}
