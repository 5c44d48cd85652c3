#include "kit/files/tree_changes.hpp"

#include <string_view>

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

std::string absent_entry(const TreeStateEntry& entry) {
    return entry.kind == EntryKind::directory ? entry.path + "/" : entry.path;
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
    // Both lists are sorted by path: one pass through both.
    auto old_entry = before.entries.begin();
    auto new_entry = after.entries.begin();
    while (old_entry != before.entries.end() || new_entry != after.entries.end()) {
        if (new_entry == after.entries.end() ||
            (old_entry != before.entries.end() && old_entry->path < new_entry->path)) {
            add("- ", absent_entry(*old_entry++));
        } else if (old_entry == before.entries.end() || new_entry->path < old_entry->path) {
            add("+ ", present_entry(*new_entry++));
        } else {
            if (differs(*old_entry, *new_entry)) {
                add("~ ", present_entry(*new_entry));
            }
            ++old_entry;
            ++new_entry;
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
