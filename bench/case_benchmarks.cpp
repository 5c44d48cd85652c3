// The seven cases against the stand-in, run in this process the way the runner runs them one
// after the other. The floor is what their hook runs took, each timed from start to reap.
#include <benchmark/benchmark.h>

#include <chrono>
#include <string>

#include "kit/registry/case_table.hpp"
#include "scenarios/hook_chain.hpp"

namespace bench {
namespace {

void seven_cases(benchmark::State& state) {
    std::chrono::nanoseconds hook_runs{};
    for (auto _ : state) {
        for (const kit::CaseEntry& entry : scenarios::hook_chain_cases) {
            const kit::CaseOutcome outcome = kit::run_case(entry.function);
            if (!outcome.passed) {
                state.SkipWithError((std::string(entry.name) + ": " + outcome.message).c_str());
                return;
            }
            for (const kit::RunRecord& run : outcome.runs) {
                hook_runs += run.elapsed;
            }
        }
    }
    // Seconds per iteration, the unit the ratio table reads.
    state.counters["hook_runs"] = benchmark::Counter(
        std::chrono::duration<double>(hook_runs).count(), benchmark::Counter::kAvgIterations);
}

}  // namespace

BENCHMARK(seven_cases)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace bench
