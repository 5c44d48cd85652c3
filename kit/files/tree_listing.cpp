#include "kit/files/tree_listing.hpp"

#include <algorithm>
#include <string>
#include <system_error>
#include <vector>

#include "kit/files/native_files.hpp"
#include "kit/files/path_text.hpp"
#include "kit/files/tree_state.hpp"
#include "kit/text/hook_text_escape.hpp"

namespace kit {
namespace fs = std::filesystem;
namespace {

// Windows' MAX_PATH, the terminating NUL included: a path this long or longer needs the
// extended-length form, and a hook that does not use it fails on it.
constexpr std::size_t kClassicPathLimit = 260;

std::string entry_line(const TreeStateEntry& entry) {
    std::string line = entry.path;
    const std::string why = entry.unreadable ? entry.unreadable.message() : "";
    switch (entry.kind) {
        case EntryKind::directory:
            line.append("/");
            if (entry.other_mount) {
                line.append(" (another mount, not entered)");
            } else if (entry.unreadable) {
                line.append(" (cannot list: " + why + ")");
            }
            break;
        case EntryKind::link:
            line.append(" -> ").append(entry.unreadable ? "(target unreadable: " + why + ")"
                                                        : entry.link_target);
            break;
        case EntryKind::file:
            line.append("  ")
                .append(entry.described ? std::to_string(entry.size) : "?")
                .append(" bytes");
            break;
        case EntryKind::other:
            line.append("  (not a file, directory or link)");
            break;
    }
    return line;
}

}  // namespace

// The listing is the tree's state as the walk of tree_state.hpp takes it, so it goes as deep, and
// as safely, as that walk.
std::string list_tree(const fs::path& root) {
    std::string out = "sandbox " + path_to_utf8(root);
    // What a link in the home's place leads to belongs to someone else: it is named, not listed.
    if (entry_kind(root) == EntryKind::link) {
        std::string target;
        const std::error_code error = read_link_target(root, target);
        return out.append(" (the home is a link to ")
            .append(error ? "(target unreadable: " + error.message() + ")"
                          : escape_hook_text(target, HookTextForm::one_line))
            .append(", not followed):\n");
    }
    const TreeState state = take_tree_state(root, kTreeListingLimit);
    if (state.longest_path >= kClassicPathLimit) {
        out.append(" (").append(std::to_string(root.native().size())).append(" characters");
        if (state.longest_path > root.native().size()) {
            out.append(", the longest path in it ")
                .append(std::to_string(state.longest_path))
                .append(" characters");
        }
        out.append(")");
    }
    out.append(":\n");
    std::vector<std::string> lines;
    for (const TreeStateEntry& entry : state.entries) {
        lines.push_back(entry_line(entry));
    }
    std::sort(lines.begin(), lines.end());
    std::vector<std::string> notes;  // shown after the sorted lines
    if (state.error) {
        notes.push_back("(listing stopped: " + state.error.message() + ")");
    }
    if (state.over_limit) {
        notes.push_back("... (listing cut after " + std::to_string(kTreeListingLimit) +
                        " entries)");
    }
    if (state.unreadable != 0) {
        std::string note = "(";
        note.append(std::to_string(state.unreadable))
            .append(" entries could not be read: ")
            .append(state.last_unreadable.message())
            .append(")");
        notes.push_back(std::move(note));
    }
    for (const auto& line : lines) {
        out.append("    ").append(line).append("\n");
    }
    for (const auto& note : notes) {
        out.append("    ").append(note).append("\n");
    }
    return out;
}

}  // namespace kit
