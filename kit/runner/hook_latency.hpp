// How long the hook takes, subcommand by subcommand, over every iteration of a repeated run: the
// host runs it on every tool call, so its authors care about each call's time. After the repeat
// summary, one line per subcommand:
//
//   hook-check: 500 runs, median 3.1 ms, 95th percentile 5.0 ms, slowest 12.4 ms
//   (hook_chain.hook_check_drains_pending_message, iteration 41)
//
// (one line). Only runs that ended by themselves are timed; killed, unstarted and unfinished runs
// are counted apart, after the figures. A case that an interruption ended judged nothing, and
// none of its runs counts.
#pragma once

#include <chrono>
#include <cstddef>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "kit/runner/run_output.hpp"

namespace kit {

struct HookLatency {
    std::string subcommand;
    std::size_t runs = 0;  // timed: each ended by itself
    std::chrono::nanoseconds median{};
    std::chrono::nanoseconds percentile_95{};  // nearest rank
    std::chrono::nanoseconds slowest{};
    std::string slowest_case;  // "hook_chain.<case>"
    int slowest_iteration = 0;
    std::size_t killed = 0;
    std::size_t not_started = 0;
    std::size_t unfinished = 0;
};

// The durations of the runs of each subcommand, collected iteration by iteration.
class HookLatencyTally {
  public:
    explicit HookLatencyTally(std::string suite) : suite_(std::move(suite)) {}

    void add(const IterationEnd& event);
    // By subcommand, in the order of their names.
    std::vector<HookLatency> figures() const;

  private:
    struct Timed {
        std::chrono::nanoseconds elapsed;
        const std::string* case_name;  // into case_names_
        int iteration;
    };
    struct Runs {
        std::vector<Timed> timed;
        std::size_t killed = 0;
        std::size_t not_started = 0;
        std::size_t unfinished = 0;
    };
    std::string suite_;
    std::map<std::string, Runs, std::less<>> runs_;
    std::map<std::string, std::string, std::less<>> case_names_;  // full names, kept once
};

// The line of one subcommand, without its newline.
std::string hook_latency_line(const HookLatency& latency);

// The same figures as properties of the report file's suite, "<subcommand>_runs" and so on.
std::vector<std::pair<std::string, std::string>> hook_latency_properties(
    const HookLatencyTally& tally);

// Prints the lines at the end of a run with --gtest_repeat other than 1.
class HookLatencyLines final : public RunOutput {
  public:
    HookLatencyLines(std::string suite, int repeat) : tally_(std::move(suite)), repeat_(repeat) {}

    void iteration_start(const IterationStart& event) override;
    void iteration_end(const IterationEnd& event) override;
    void program_end(const ProgramEnd& event) override;

  private:
    HookLatencyTally tally_;
    int repeat_;
    bool ran_cases_ = false;
};

}  // namespace kit
