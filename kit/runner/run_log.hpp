// The runs one case has made so far, for the report of a failed case and for its outcome.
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

namespace kit {

class RunLog {
  public:
    // A run starts: `run` holds what it starts, `replay` the command that replays it from the
    // copy kept of its start (empty: none was kept), `before` its home just before. Returns the
    // index of the run.
    std::size_t started(const RunRecord& run, std::string replay, TreeState before);
    // The run as it ended, and its home now. Its outputs are kept to their first 4 KiB.
    void ended(std::size_t index, const RunRecord& run, const TreeState& after);

    std::size_t size() const { return entries_.size(); }
    // Run `index` as it ended, or as it started while it has not ended.
    const RunRecord& run(std::size_t index) const { return entries_.at(index).run; }
    // Every run so far.
    std::vector<RunRecord> runs() const;

    // The runs so far as text, as the report of a failed case shows them; with their replay
    // commands unless `with_replays` is false (the copies they need are gone).
    std::string text(bool with_replays) const;

  private:
    struct Entry {
        RunRecord run;
        std::string replay;
        std::optional<TreeState> before;  // until the run has ended
        std::string changed;              // what the run did to its home (describe_tree_changes)
    };
    std::vector<Entry> entries_;
};

}  // namespace kit
