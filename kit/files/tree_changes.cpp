#include "kit/files/tree_changes.hpp"

#include <algorithm>
#include <string_view>
#include <vector>

namespace kit {
namespace {

// An entry as it is, after its "+ " or "~ ".
std::string present_entry(const TreeStateEntry& entry) {
    std::string text = entry.path;
    switch (entry.kind) {
        case EntryKind::directory:
            text.append("/");
            if (entry.other_mount) {
                text.append(" (another mount, not entered)");
            }
            break;
        case EntryKind::file:
            text.append(" (").append(std::to_string(entry.size)).append(" bytes)");
            break;
        case EntryKind::link:
            text.append(" -> ").append(entry.link_target);
            break;
        case EntryKind::other:
            text.append(" (not a file, directory or link)");
            break;
    }
    return text;
}

// An entry by its path alone, a folder's ending in "/".
std::string bare_entry(const TreeStateEntry& entry) {
    return entry.kind == EntryKind::directory ? entry.path + "/" : entry.path;
}

// An entry that could not be read before the run, after it or both, after its "? ": that is all
// that is known of it.
std::string unread_entry(const TreeStateEntry* before, const TreeStateEntry* after) {
    const bool before_unread = before != nullptr && before->unreadable;
    const bool after_unread = after != nullptr && after->unreadable;
    const std::string_view when = !after_unread   ? "before the run"
                                  : before_unread ? "before and after the run"
                                                  : "after the run";
    const std::error_code& why = after_unread ? after->unreadable : before->unreadable;
    return bare_entry(after != nullptr ? *after : *before) + " (could not be read " +
           std::string(when) + ": " + why.message() + ")";
}

bool is_below(const std::string& path, const std::string& folder) {
    return path.size() > folder.size() && path[folder.size()] == '/' && path.starts_with(folder);
}

bool differs(const TreeStateEntry& before, const TreeStateEntry& after) {
    if (before.kind != after.kind || before.other_mount != after.other_mount) {
        return true;
    }
    switch (after.kind) {
        case EntryKind::file:
            return before.size != after.size || before.hashed != after.hashed ||
                   before.content != after.content;
        case EntryKind::link:
            return before.link_target != after.link_target;
        case EntryKind::directory:
        case EntryKind::other:
            break;
    }
    return false;
}

// Why `state` (taken `when`) cannot be compared, or nothing.
std::string not_comparable(const TreeState& state, std::string_view when) {
    if (state.root_is_link) {
        return "not known: the home was a link " + std::string(when) + ", not followed";
    }
    if (state.error) {
        return "not known: the home could not be listed " + std::string(when) + " (" +
               state.error.message() + ")";
    }
    if (state.over_limit) {
        return "too many entries to compare (more than " + std::to_string(state.entries.size()) +
               " " + std::string(when) + ")";
    }
    return {};
}

void note_unreadable(std::string& out, const TreeState& state, std::string_view when) {
    if (state.unreadable != 0) {
        out.append("; ")
            .append(std::to_string(state.unreadable))
            .append(state.unreadable == 1 ? " entry" : " entries")
            .append(" could not be read ")
            .append(when)
            .append(" (")
            .append(state.last_unreadable.message())
            .append(")");
    }
}

}  // namespace

std::string describe_tree_changes(const TreeState& before, const TreeState& after) {
    constexpr std::string_view kBefore = "before the run";
    constexpr std::string_view kAfter = "after the run";
    if (std::string why = not_comparable(before, kBefore); !why.empty()) {
        return why;
    }
    if (std::string why = not_comparable(after, kAfter); !why.empty()) {
        return why;
    }
    std::string out;
    std::size_t changes = 0;
    const auto add = [&](std::string_view mark, const std::string& text) {
        if (changes++ < kTreeChangesShown) {
            out.append(out.empty() ? "" : ", ").append(mark).append(text);
        }
    };
    // An entry that could not be read on a side where it is is never called created, removed or
    // changed, and nothing below it is compared; one that is gone after the run is removed.
    std::vector<std::string> unread;
    // Both lists are sorted by path: one pass through both.
    auto old_entry = before.entries.begin();
    auto new_entry = after.entries.begin();
    while (old_entry != before.entries.end() || new_entry != after.entries.end()) {
        const TreeStateEntry* was = nullptr;
        const TreeStateEntry* is = nullptr;
        if (new_entry == after.entries.end() ||
            (old_entry != before.entries.end() && old_entry->path < new_entry->path)) {
            was = &*old_entry++;
        } else if (old_entry == before.entries.end() || new_entry->path < old_entry->path) {
            is = &*new_entry++;
        } else {
            was = &*old_entry++;
            is = &*new_entry++;
        }
        const std::string& path = is != nullptr ? is->path : was->path;
        if (std::any_of(unread.begin(), unread.end(),
                        [&](const std::string& folder) { return is_below(path, folder); })) {
            continue;
        }
        if (is != nullptr && (is->unreadable || (was != nullptr && was->unreadable))) {
            add("? ", unread_entry(was, is));
            unread.push_back(path);
        } else if (is == nullptr) {
            add("- ", bare_entry(*was));
        } else if (was == nullptr) {
            add("+ ", present_entry(*is));
        } else if (differs(*was, *is)) {
            add("~ ", present_entry(*is));
        }
    }
    if (changes == 0) {
        out = "nothing";
    } else if (changes > kTreeChangesShown) {
        out.append(", ... and ")
            .append(std::to_string(changes - kTreeChangesShown))
            .append(" more");
    }
    note_unreadable(out, before, kBefore);
    note_unreadable(out, after, kAfter);
    return out;
}

}  // namespace kit
