// What an interrupt on another thread must reach in one case: the kill switches of its runs in
// flight, and the owner of its sandbox homes. The runs in flight also say since when they run,
// for the notice of a slow run.
//
// An interrupt comes in two steps. The first, interrupt(), only kills the runs and stops the
// homes being held: the case then stops on its own thread, reports what it saw (its sandbox
// listing is taken while its homes still exist) and its homes go as it lets go of them. The
// second, remove_held(), is for a program that must end before the case did: it removes what
// the case still holds.
//
// Every call is safe from any thread. An interrupt copies what it must act on under the lock and
// kills and removes outside it, so a slow removal never holds up the case or another interrupt.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "kit/sandbox/case_homes.hpp"

namespace kit {

// A run of the hook executable in flight, for what a slow run's notice says of it.
struct RunStart {
    std::string subcommand;                          // "hook-idle"
    std::chrono::steady_clock::time_point started;   // when its child started
    std::optional<std::chrono::milliseconds> limit;  // its deadline; empty: none
};

class CaseResources {
  public:
    // `hold_homes`: the case's homes stay until its outcome is known (--keep_sandbox).
    explicit CaseResources(bool hold_homes = false)
        : homes_(std::make_shared<CaseHomes>(hold_homes)) {}
    CaseResources(const CaseResources&) = delete;
    CaseResources& operator=(const CaseResources&) = delete;

    CaseHomes& homes() const { return *homes_; }

    // `kill_tree` ends the process tree of run `run`; after an interrupt it is called at once.
    void child_started(std::size_t run, RunStart start, std::function<void()> kill_tree);
    // The run has ended; its tree is no longer killed by an interrupt.
    void child_ended(std::size_t run);
    // The runs in flight now, oldest first.
    std::vector<RunStart> runs_in_flight() const;

    // Kills the tree of every run in flight. `cause` names the interruption, such as "SIGINT".
    void interrupt(std::string_view cause);
    // Kills the trees again and removes every home, in use or held.
    void remove_held();
    bool interrupted() const;

    // After interrupt(), the stop message of the case: "interrupted by SIGINT", and "; the
    // hook's processes were killed" when the interruption killed a run. Empty before.
    std::optional<std::string> interruption() const;

  private:
    // The kill switch of every run in flight; mutex_ is held.
    std::vector<std::function<void()>> kill_switches() const;

    // Shared with the homes of the case, which may outlive this.
    std::shared_ptr<CaseHomes> homes_;
    mutable std::mutex mutex_;
    bool interrupted_ = false;
    std::string cause_;
    bool killed_runs_ = false;
    struct RunInFlight {
        std::size_t run;
        RunStart start;
        std::function<void()> kill_tree;
    };
    std::vector<RunInFlight> runs_;
};

}  // namespace kit
