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
        const std::vector<CaseRunInFlight> runs = cases_.runs_in_flight();
        // After the list, so that no run listed started after it.
        const Clock::time_point now = Clock::now();
        // When the oldest run in flight is slow; no run that starts after now is slow before
        // kSlowRunNotice from now.
        Clock::time_point oldest_slow = now + kSlowRunNotice;
        for (const CaseRunInFlight& run : runs) {
            oldest_slow = std::min(oldest_slow, run.start.started + kSlowRunNotice);
        }
        if (oldest_slow > now) {
            in_rounds = false;
            due = oldest_slow;
        } else if (!in_rounds || now >= round) {
            // Every run going, each with its own time: runs that started together are named
            // together, not a round later for being a few milliseconds short of slow.
            std::string lines;
            for (const CaseRunInFlight& run : runs) {
                lines.append(slow_run_line(suite_, run, now - run.start.started));
            }
            write_(lines);  // in one call, so that the round's lines stay together
            // Now, not when the program ends: the C runtime of Windows holds what is written to
            // a standard error that is a pipe or a file in a buffer.
            std::fflush(stderr);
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
