// The hook's latency over a repeated run, from records made here: which runs are timed, which are
// counted apart, and the figures of the timed ones.
#include "kit/runner/hook_latency.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

namespace {

using std::chrono::microseconds;

kit::CaseRun run_of(std::string subcommand, kit::RunEnd end, microseconds elapsed) {
    kit::CaseRun run;
    run.record.request.args = {std::move(subcommand)};
    run.record.end = end;
    run.record.elapsed = elapsed;
    return run;
}

kit::CaseRecord case_of(std::string name, kit::CaseEnd end, std::vector<kit::CaseRun> runs) {
    kit::CaseRecord record;
    record.name = std::move(name);
    record.end = end;
    record.runs = std::move(runs);
    return record;
}

// Adds one iteration of `records` to `tally`.
void add_iteration(kit::HookLatencyTally& tally, int iteration,
                   const std::vector<kit::CaseRecord>& records) {
    kit::IterationEnd event;
    event.iteration = iteration;
    event.records = records;
    tally.add(event);
}

struct LatencyRow {
    const char* name;
    std::vector<long> microseconds;  // the timed runs of hook-check, one iteration each
    const char* line;
};

class Latency : public testing::TestWithParam<LatencyRow> {};

TEST_P(Latency, LineGivesTheFiguresOfTheTimedRuns) {
    kit::HookLatencyTally tally("suite");
    int iteration = 0;
    for (const long us : GetParam().microseconds) {
        add_iteration(tally, ++iteration,
                      {case_of("a", kit::CaseEnd::passed,
                               {run_of("hook-check", kit::RunEnd::exited, microseconds(us))})});
    }
    const std::vector<kit::HookLatency> figures = tally.figures();
    ASSERT_EQ(figures.size(), 1u);
    EXPECT_EQ(kit::hook_latency_line(figures.front()), GetParam().line);
}

INSTANTIATE_TEST_SUITE_P(
    Rows, Latency,
    testing::Values(
        LatencyRow{"One",
                   {2500},
                   "hook-check: 1 run, median 2.5 ms, 95th percentile 2.5 ms, "
                   "slowest 2.5 ms (suite.a, iteration 1)"},
        // An even count: the median halves the two in the middle.
        LatencyRow{"Even",
                   {4000, 1000, 3000, 2000},
                   "hook-check: 4 runs, median 2.5 ms, 95th "
                   "percentile 4.0 ms, slowest 4.0 ms (suite.a, "
                   "iteration 1)"},
        // Twenty runs: the 95th percentile is the 19th, the slowest the 20th; the first of two
        // equally slow runs is named.
        LatencyRow{"Twenty",
                   {1000,  2000,  3000,  4000,  5000,  6000,  7000,  8000,  9000,  10000,
                    11000, 12000, 13000, 14000, 15000, 16000, 17000, 18000, 20000, 20000},
                   "hook-check: 20 runs, median 10.5 ms, 95th percentile 20.0 ms, slowest 20.0 ms "
                   "(suite.a, iteration 19)"},
        LatencyRow{"TwentyOne",
                   {1000,  2000,  3000,  4000,  5000,  6000,  7000,  8000,  9000,  10000, 11000,
                    12000, 13000, 14000, 15000, 16000, 17000, 18000, 19000, 20000, 30000},
                   "hook-check: 21 runs, median 11.0 ms, 95th percentile 20.0 ms, slowest 30.0 ms "
                   "(suite.a, iteration 21)"}),
    [](const auto& info) { return std::string(info.param.name); });

// Killed, unstarted and unfinished runs are counted apart and change no figure; an interrupted
// or unstarted case judged nothing, and none of its runs counts.
TEST(Latency, CountsApartWhatDidNotEndByItself) {
    kit::HookLatencyTally tally("suite");
    add_iteration(tally, 1,
                  {case_of("a", kit::CaseEnd::failed,
                           {run_of("hook-check", kit::RunEnd::exited, microseconds(3000)),
                            run_of("hook-check", kit::RunEnd::killed, microseconds(60000000)),
                            run_of("hook-idle", kit::RunEnd::not_started, microseconds(0)),
                            run_of("hook-idle", kit::RunEnd::unfinished, microseconds(9000))}),
                   case_of("b", kit::CaseEnd::interrupted,
                           {run_of("hook-check", kit::RunEnd::exited, microseconds(90000))}),
                   case_of("c", kit::CaseEnd::not_started, {})});
    const std::vector<kit::HookLatency> figures = tally.figures();
    ASSERT_EQ(figures.size(), 2u);
    EXPECT_EQ(kit::hook_latency_line(figures[0]),
              "hook-check: 1 run, median 3.0 ms, 95th percentile 3.0 ms, slowest 3.0 ms (suite.a, "
              "iteration 1); 1 killed");
    EXPECT_EQ(kit::hook_latency_line(figures[1]), "hook-idle: 0 runs; 1 not started, 1 unfinished");
}

}  // namespace
