// The seven cases against the stand-in, run in this process the way the runner runs them: one
// after the other, and on a pool of threads. Each records two floors: what the hook runs took,
// each timed from start to reap, and the longest single case.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <span>
#include <string>
#include <vector>

#include "kit/runner/case_pool.hpp"
#include "kit/runner/case_scheduler.hpp"
#include "scenarios/hook_chain.hpp"

namespace bench {
namespace {

// Sums of the floors over all iterations.
struct CaseFloors {
    std::chrono::nanoseconds hook_runs{};
    std::chrono::nanoseconds longest_case{};
};

// Adds one pass's records to `floors`; false (and the benchmark skipped) when a case failed.
bool add_pass(benchmark::State& state, std::span<const kit::CaseRecord> records,
              CaseFloors& floors) {
    std::chrono::nanoseconds longest{};
    for (std::size_t i = 0; i < records.size(); ++i) {
        const kit::CaseRecord& record = records[i];
        if (!record.passed()) {
            const std::string name(scenarios::hook_chain_cases[i].name);
            state.SkipWithError((name + ": " + record.stop_message).c_str());
            return false;
        }
        for (const kit::CaseRun& run : record.runs) {
            floors.hook_runs += run.record.elapsed;
        }
        longest = std::max(longest, record.duration);
    }
    floors.longest_case += longest;
    return true;
}

// Seconds per iteration, the unit the ratio table reads.
void set_counters(benchmark::State& state, const CaseFloors& floors) {
    const auto per_iteration = [](std::chrono::nanoseconds total) {
        return benchmark::Counter(std::chrono::duration<double>(total).count(),
                                  benchmark::Counter::kAvgIterations);
    };
    state.counters["hook_runs"] = per_iteration(floors.hook_runs);
    state.counters["longest_case"] = per_iteration(floors.longest_case);
}

void seven_cases(benchmark::State& state) {
    CaseFloors floors;
    std::vector<kit::CaseRecord> records(scenarios::hook_chain_cases.size());
    for (auto _ : state) {
        for (std::size_t i = 0; i < records.size(); ++i) {
            records[i] = kit::run_case(scenarios::hook_chain_cases[i].function);
        }
        if (!add_pass(state, records, floors)) {
            return;
        }
    }
    set_counters(state, floors);
}

void seven_cases_concurrent(benchmark::State& state) {
    // The runner's default: one thread per case, no more than the machine has.
    const unsigned jobs = kit::default_jobs(scenarios::hook_chain_cases.size());
    CaseFloors floors;
    for (auto _ : state) {
        const std::vector<kit::CaseRecord> records =
            kit::run_concurrently(scenarios::hook_chain_cases, jobs, {});
        if (!add_pass(state, records, floors)) {
            return;
        }
    }
    set_counters(state, floors);
    state.counters["jobs"] = jobs;
}

}  // namespace

BENCHMARK(seven_cases)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(seven_cases_concurrent)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace bench
