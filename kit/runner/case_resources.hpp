// What an interrupt on another thread must reach in one case: the kill switches of its runs in
// flight, the sandbox homes it still holds and the homes it took over to keep (--keep_sandbox).
// The runs in flight also say since when they run, for the notice of a slow run.
//
// An interrupt comes in two steps. The first, interrupt(), only kills the runs: the case then
// stops on its own thread, reports what it saw (its sandbox listing is taken while its homes still
// exist) and removes its homes itself. The second, remove_held(), is for a program that must end
// before the case did: it removes what the case still holds.
//
// Every call is safe from any thread. An interrupt copies what it must act on under the lock and
// kills and removes outside it, so a slow removal never holds up the case or another interrupt.
#pragma once

#include <cstddef>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "kit/core/case_context.hpp"

namespace kit {

class CaseResources {
  public:
    CaseResources() = default;
    CaseResources(const CaseResources&) = delete;
    CaseResources& operator=(const CaseResources&) = delete;

    void home_created(const std::filesystem::path& home);
    // With `take_over`, and unless the case was interrupted, the home is kept here until
    // settle(); returns whether it was taken over. While remove_held() runs it returns once that
    // is done, so that the case's own removal never runs beside it.
    bool home_released(const std::filesystem::path& home, bool take_over);
    // After the case: hands over the homes taken over when `keep` says so and no interrupt came,
    // else removes them with the copies of their runs.
    std::vector<std::filesystem::path> settle(bool keep);

    // `kill_tree` ends the process tree of run `run`; after an interrupt it is called at once.
    void child_started(std::size_t run, RunStart start, std::function<void()> kill_tree);
    // The run has ended; its tree is no longer killed by an interrupt.
    void child_ended(std::size_t run);
    // The runs in flight now, oldest first.
    std::vector<RunStart> runs_in_flight() const;

    // Runs `action` unless the case was interrupted; remove_held() waits for it to end, so that
    // what it writes beside a home is removed with the home.
    void unless_interrupted(const std::function<void()>& action);

    // Kills the tree of every run in flight. `cause` names the interruption, such as "SIGINT".
    void interrupt(std::string_view cause);
    // Kills the trees again and removes every home still held or taken over.
    void remove_held();
    bool interrupted() const;

    // After interrupt(), the stop message of the case: "interrupted by SIGINT", and "; the
    // hook's processes were killed" when the interruption killed a run. Empty before.
    std::optional<std::string> interruption() const;

    // The homes held now.
    std::vector<std::filesystem::path> homes() const;

  private:
    // The kill switch of every run in flight; mutex_ is held.
    std::vector<std::function<void()>> kill_switches() const;

    // Held by remove_held() and by unless_interrupted()'s action, always taken before mutex_.
    // Two removals of one tree at once fail each other on Windows, where a folder being listed
    // cannot go.
    std::mutex acting_;
    mutable std::mutex mutex_;
    bool interrupted_ = false;
    std::string cause_;
    bool killed_runs_ = false;
    std::vector<std::filesystem::path> homes_;
    std::vector<std::filesystem::path> taken_over_;  // until settle()
    struct RunInFlight {
        std::size_t run;
        RunStart start;
        std::function<void()> kill_tree;
    };
    std::vector<RunInFlight> runs_;
};

}  // namespace kit
