// The check program: the seven cases of hook_chain under GoogleTest.
#include <cstdio>
#include <filesystem>
#include <string>

#include "kit/platform/standard_streams.hpp"
#include "kit/runner/run_cases.hpp"
#include "scenarios/hook_chain.hpp"

int main(int argc, char** argv) {
    const std::string program = std::filesystem::path(argv[0]).stem().string();
    // Before anything opens a file, which would otherwise take a missing stream's number.
    if (const std::error_code error = kit::prepare_standard_streams()) {
        std::fprintf(stderr, "%s: cannot put a missing standard stream on the null device: %s\n",
                     program.c_str(), error.message().c_str());
        return kit::kExitFailed;
    }
    const int status = kit::run_cases(scenarios::hook_chain_cases, argc, argv);
    // A failed write has had its line from the runner already. Windows' C runtime keeps the bytes
    // it could not write, so the close fails again then.
    const bool failed_before = std::ferror(stdout) != 0;
    if (const std::error_code error = kit::close_standard_output()) {
        if (!failed_before) {
            std::fprintf(stderr, "%s: the report could not be written to standard output: %s\n",
                         program.c_str(), error.message().c_str());
        }
        return kit::kExitFailed;
    }
    return status;
}
