// The runs one case has made so far, for its record, and how a report shows them.
//
// Touched by the case's own thread only; what an interrupt reaches from another thread is held
// apart, in CaseResources.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "kit/files/tree_state.hpp"
#include "kit/invocation/run_record.hpp"
#include "kit/runner/case_record.hpp"
#include "kit/runner/run_replay.hpp"

namespace kit {

class RunLog {
  public:
    // A run starts: `run` holds what it starts, `replay` how to replay it from the copy kept of
    // its start (empty: none was kept), `before` its home just before. Returns the index of the
    // run.
    std::size_t started(const RunRecord& run, RunReplay replay, TreeState before);
    // The run as it ended, and its home now. Its outputs are kept to their first 4 KiB.
    void ended(std::size_t index, const RunRecord& run, const TreeState& after);

    std::size_t size() const { return entries_.size(); }
    // Run `index` as it ended, or as it started while it has not ended.
    const RunRecord& run(std::size_t index) const { return entries_.at(index).run.record; }
    // Every run so far, as the case's record keeps them.
    std::vector<CaseRun> runs() const;

  private:
    struct Entry {
        CaseRun run;
        std::optional<TreeState> before;  // until the run has ended
    };
    std::vector<Entry> entries_;
};

// The runs as the report of a failed case shows them; with their replay commands unless
// `with_replays` is false (the copies they need are gone).
std::string runs_text(const std::vector<CaseRun>& runs, bool with_replays);

}  // namespace kit
