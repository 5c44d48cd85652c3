#include "kit/files/tree_state.hpp"

#include <algorithm>

namespace kit::tree_state_detail {

std::uint64_t content_hash(std::string_view bytes, std::uint64_t hash) {
    for (const char c : bytes) {
        hash ^= static_cast<unsigned char>(c);
        hash *= 0x100000001b3ULL;
    }
    return hash;
}

void sort_entries(TreeState& state) {
    std::sort(state.entries.begin(), state.entries.end(),
              [](const TreeStateEntry& a, const TreeStateEntry& b) { return a.path < b.path; });
}

}  // namespace kit::tree_state_detail
