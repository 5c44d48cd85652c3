// The runs one case has made so far, for the report of a failed case and for its outcome.
//
// Touched by the case's own thread only; what an interrupt reaches from another thread is held
// apart, in CaseResources.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kit {

struct RunRecord {
    std::string command_line;
    std::optional<std::int32_t> exit_code;  // empty while the run has not been collected
    // Both bounded to their first 4 KiB and escaped as the report shows them (escape_hook_text,
    // their line breaks and tabs kept).
    std::string stdout_text;
    std::string stderr_text;
    std::chrono::nanoseconds elapsed{};  // from start to reap
    std::string killed;                  // why the run's process tree was killed; empty if not
    std::string replay;  // a command that replays the run from a copy; empty when none was kept
    bool child_started = false;  // false while the hook's process has not been started
    std::string changed;  // what the run did to its home (describe_tree_changes); empty if unknown
};

class RunLog {
  public:
    // Returns the index of the run, for the calls below.
    std::size_t started(std::string command_line);
    // The hook's process of run `index` has started: a run without it never got that far.
    void child_started(std::size_t index);
    void finished(std::size_t index, std::int32_t exit_code, std::string_view stdout_text,
                  std::string_view stderr_text, std::chrono::nanoseconds elapsed);
    // The run did not finish by itself; its tree was killed for the reason `why`.
    void killed(std::size_t index, std::string why, std::optional<std::int32_t> exit_code,
                std::string_view stdout_text, std::string_view stderr_text,
                std::chrono::nanoseconds elapsed);

    // What run `index` did to its home, shown as the run's "changed:" line.
    void changed(std::size_t index, std::string changes);

    // The command that replays run `index` from the copy kept of its start.
    void replay_kept(std::size_t index, std::string command);

    const std::vector<RunRecord>& runs() const { return runs_; }

    // The runs so far as text, as the report of a failed case shows them; with their replay
    // commands unless `with_replays` is false (the copies they need are gone).
    std::string text(bool with_replays) const;

  private:
    std::vector<RunRecord> runs_;
};

}  // namespace kit
