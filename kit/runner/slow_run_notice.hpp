// Tells on standard error which runs of the hook are still going, while any has lasted
// kSlowRunNotice, so that a hung hook is seen before its limit although the report waits for
// its case's turn in table order:
//
//     still running: hook_chain.hook_idle_sets_idle_ready, hook-idle for 10 s of 60 s
//
// Once a run has lasted that long, one line for every run in flight, each with its own time,
// every kSlowRunNotice for as long as any run has. A fast run prints nothing. The notice's thread
// sleeps while no case is in flight and otherwise wakes only when a line may be due; it ends with
// the notice, at once.
#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <string_view>
#include <thread>

#include "kit/runner/cases_in_flight.hpp"

namespace kit {

// How long a run lasts before it is named, and how often it is named again.
inline constexpr std::chrono::seconds kSlowRunNotice{5};

// The notice's line for `run` after `elapsed`, with its newline; `suite` comes before the case's
// name: "still running: hook_chain.<case>, hook-idle for 5 s of 60 s" ("…, no limit").
std::string slow_run_line(std::string_view suite, const CaseRunInFlight& run,
                          std::chrono::nanoseconds elapsed);

class SlowRunNotice {
  public:
    // Watches the runs of `cases`, which must outlive the notice, and hands each round of lines
    // to `write`, then flushes standard error, so that a round is out as it is due. Start it after
    // the interrupt watch, whose blocked signals its thread inherits. Without a thread to spare it
    // says so on standard error and stays silent.
    SlowRunNotice(CasesInFlight& cases, std::string_view suite,
                  std::function<void(const std::string&)> write);
    // Ends the watch and joins its thread.
    ~SlowRunNotice();
    SlowRunNotice(const SlowRunNotice&) = delete;
    SlowRunNotice& operator=(const SlowRunNotice&) = delete;

  private:
    void watch();

    CasesInFlight& cases_;
    std::string suite_;
    std::function<void(const std::string&)> write_;
    // A plain thread, ended through the cases' waits: no std::stop_token, whose callbacks wait
    // through libstdc++'s atomic-wait pool (see CasesInFlight). Last: it starts once everything
    // above exists.
    std::thread watcher_;
};

}  // namespace kit
