// What changed in a tree between two of its states (tree_state.hpp), as one line of a report.
#pragma once

#include <cstddef>
#include <string>

#include "kit/files/tree_state.hpp"

namespace kit {

// At most this many changes are named; the rest are counted.
inline constexpr std::size_t kTreeChangesShown = 100;

// The changes from `before` to `after`, sorted by path and separated by ", ":
//   "+ path (36 bytes)", "+ folder/", "+ link -> target"   created
//   "- path", "- folder/"                                    removed
//   "~ path (12288 bytes)", "~ path/", "~ link -> target"     changed, shown as it is now
//   "? path/ (could not be read after the run: Permission denied)"   not known
// A file is changed when its kind, size or content differs (the content of a larger file by its
// modification time); a folder only when its kind does: what it holds shows as entries of its
// own. An entry that could not be read before or after the run, where it was, is named with "?"
// and when and why, and nothing below it is compared: a folder that a run made unreadable must
// not read as its files removed. "nothing" when no entry changed. A state that is incomplete
// says so instead, or after the changes: a root that could not be listed or was a link, more
// entries than the walk takes, failures of the walk that belong to no entry.
std::string describe_tree_changes(const TreeState& before, const TreeState& after);

}  // namespace kit
