#include "kit/runner/slow_run_notice.hpp"

#include <algorithm>
#include <cstdio>
#include <system_error>
#include <vector>

#include "kit/text/amount_text.hpp"

namespace kit {
namespace {

using Clock = std::chrono::steady_clock;

}  // namespace

std::string slow_run_line(std::string_view suite, const CaseRunInFlight& run,
                          std::chrono::nanoseconds elapsed) {
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(elapsed).count();
    std::string line = "still running: ";
    line.append(suite).append(".").append(run.case_name).append(", ");
    line.append(run.start.subcommand).append(" for ").append(std::to_string(seconds)).append(" s");
    line.append(run.start.limit ? " of " + limit_text(*run.start.limit) : ", no limit");
    return line.append("\n");
}

SlowRunNotice::SlowRunNotice(CasesInFlight& cases, std::string_view suite,
                             std::function<void(const std::string&)> write)
    : cases_(cases), suite_(suite), write_(std::move(write)) {
    try {
        watcher_ = std::thread([this] { watch(); });
    } catch (const std::system_error& error) {
        // Out of threads (a process limit): the cases still run and report, only without this.
        std::fprintf(stderr, "cannot tell of slow runs: %s\n", error.what());
    }
}

SlowRunNotice::~SlowRunNotice() {
    cases_.end_waits();
    if (watcher_.joinable()) {
        watcher_.join();
    }
}

void SlowRunNotice::watch() {
    // While runs stay slow, the next round is due a whole number of kSlowRunNotice after the
    // oldest run became slow, so that the rounds keep its pace however late this thread wakes:
    // the run shows 10 s at the second round, never 9.
    bool in_rounds = false;
    Clock::time_point round{};
    Clock::time_point due = Clock::now() + kSlowRunNotice;
    do {
        const Clock::time_point now = Clock::now();
        const std::vector<CaseRunInFlight> runs = cases_.runs_in_flight();
        std::string lines;
        // No run that starts after now can be slow before kSlowRunNotice from now.
        Clock::time_point first_slow = now + kSlowRunNotice;
        // When the oldest run in flight became slow: the rounds keep pace with it.
        Clock::time_point oldest_slow = now;
        for (const CaseRunInFlight& run : runs) {
            const auto elapsed = now - run.start.started;
            if (elapsed >= kSlowRunNotice) {
                lines.append(slow_run_line(suite_, run, elapsed));
                oldest_slow = std::min(oldest_slow, run.start.started + kSlowRunNotice);
            } else {
                first_slow = std::min(first_slow, run.start.started + kSlowRunNotice);
            }
        }
        if (lines.empty()) {
            in_rounds = false;
            due = first_slow;
        } else if (!in_rounds || now >= round) {
            write_(lines);  // in one call, so that the round's lines stay together
            round = in_rounds ? round : oldest_slow;
            in_rounds = true;
            while (round <= now) {
                round += kSlowRunNotice;  // also past rounds missed while this process stood still
            }
            due = round;
        } else {
            due = round;  // woken by a case that came or went, before the round is due
        }
    } while (cases_.wait(due));
}

}  // namespace kit
