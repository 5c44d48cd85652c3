#include "kit/files/tree_state.hpp"

#include <algorithm>

#include "kit/text/hook_text_escape.hpp"

namespace kit::tree_state_detail {

std::uint64_t content_hash(std::string_view bytes, std::uint64_t hash) {
    for (const char c : bytes) {
        hash ^= static_cast<unsigned char>(c);
        hash *= 0x100000001b3ULL;
    }
    return hash;
}

std::string display_name(const std::filesystem::path& name) {
#ifdef _WIN32
    // From the UTF-16 units, so that an unpaired surrogate is shown rather than lost.
    const std::wstring& units = name.native();
    return escape_hook_text(std::u16string(units.begin(), units.end()), HookTextForm::one_line);
#else
    return escape_hook_text(name.native(), HookTextForm::one_line);
#endif
}

void sort_entries(TreeState& state) {
    std::sort(state.entries.begin(), state.entries.end(),
              [](const TreeStateEntry& a, const TreeStateEntry& b) { return a.path < b.path; });
}

}  // namespace kit::tree_state_detail
