// What the current case has done so far, for the report of a failed case.
//
// The runner glue owns one journal per case and installs it for the case's thread; the kit's
// fixtures and runs add to it. A stop attaches the journal's report to the stop message, so a
// hook developer sees the runs and the sandbox tree as they were when the case stopped.
//
// The journal is also how an interrupted runner reaches a case from another thread: interrupt()
// kills the process tree of the run in flight and removes the sandbox homes still held.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kit/invocation/run_limits.hpp"

namespace kit {

struct RunRecord {
    std::string command_line;
    std::optional<std::int32_t> exit_code;  // empty while the run has not been collected
    std::string stdout_text;                // both bounded to their first 4 KiB
    std::string stderr_text;
    std::chrono::nanoseconds elapsed{};  // from start to reap
    std::string killed;                  // why the run's process tree was killed; empty if not
    std::string replay;  // a command that replays the run from a copy; empty when none was kept
};

class CaseJournal {
  public:
    // Installs this journal as the calling thread's current one until it is destroyed.
    explicit CaseJournal(RunLimits limits = {});
    ~CaseJournal();
    CaseJournal(const CaseJournal&) = delete;
    CaseJournal& operator=(const CaseJournal&) = delete;

    // The journal of the case running on this thread, or null outside a case.
    static CaseJournal* current();

    // The limits every run of this case gets.
    const RunLimits& limits() const { return limits_; }

    void home_created(const std::filesystem::path& home);
    // True when the journal takes the home over instead: it keeps homes (--keep_sandbox) until
    // settle() knows whether the case failed.
    bool home_released(const std::filesystem::path& home);
    // After the case: keeps the homes taken over if the case's outcome asks for it, else removes
    // them with the copies of their runs. Returns the homes kept.
    std::vector<std::filesystem::path> settle(bool passed);

    // Returns the index of the run, for the calls below.
    std::size_t run_started(std::string command_line);
    // The run's child is running; `kill_tree` ends it and every process it started. It must be
    // safe to call from any thread, also after the child has ended. Kept until the run is
    // finished or killed.
    void child_started(std::size_t index, std::function<void()> kill_tree);
    void run_finished(std::size_t index, std::int32_t exit_code, std::string_view stdout_text,
                      std::string_view stderr_text, std::chrono::nanoseconds elapsed);
    // The run did not finish by itself; its tree was killed for the reason `why`.
    void run_killed(std::size_t index, std::string why, std::optional<std::int32_t> exit_code,
                    std::string_view stdout_text, std::string_view stderr_text,
                    std::chrono::nanoseconds elapsed);

    // Whether runs keep a copy of the state they start from (any --keep_sandbox).
    bool keeps_runs() const { return limits_.keep_sandbox != KeepSandbox::nothing; }
    // Runs `keep` for run `index` unless the case was interrupted, and records the replay command
    // it returns. An interrupt waits for it, so that what it writes is removed as well.
    void keep_run_state(std::size_t index, const std::function<std::string()>& keep);

    // From any thread: kills the tree of every run in flight and removes every home still held.
    // A child or home that the case makes afterwards is killed or removed at once. `cause`
    // names the interruption, such as "SIGINT".
    void interrupt(std::string_view cause);

    // After interrupt(), the stop message of the case: "interrupted by SIGINT", and "; the
    // hook's processes were killed" when the interruption killed a run. Empty before.
    std::optional<std::string> interruption() const;

    const std::vector<RunRecord>& runs() const { return runs_; }

    // The runs so far and a listing of every sandbox home still held, as text.
    std::string report() const;

  private:
    RunLimits limits_;
    std::vector<RunRecord> runs_;  // touched by the case's own thread only
    CaseJournal* previous_;

    // What interrupt() reaches from another thread.
    mutable std::mutex mutex_;
    bool interrupted_ = false;
    std::string cause_;
    bool killed_runs_ = false;
    std::vector<std::filesystem::path> homes_;
    std::vector<std::filesystem::path> released_homes_;  // taken over, until settle()
    std::vector<std::pair<std::size_t, std::function<void()>>> trees_;
};

}  // namespace kit
