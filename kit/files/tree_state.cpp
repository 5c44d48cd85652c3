/*
 * Puts a walk's entries in byte order of their paths, whatever order the folders gave them.
 */
#include "kit/files/tree_state.hpp"

#include <algorithm>

namespace kit::tree_state_detail {

void sort_entries(TreeState& state) {
    std::sort(state.entries.begin(), state.entries.end(),
              [](const TreeStateEntry& a, const TreeStateEntry& b) { return a.path < b.path; });
}

}  // namespace kit::tree_state_detail
