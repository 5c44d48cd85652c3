// The "changed:" text of a run: which differences of two states of a home count, and how each
// one reads.
#include "kit/files/tree_changes.hpp"

#include <gtest/gtest.h>

#include <string>
#include <system_error>
#include <vector>

namespace {

using kit::EntryKind;
using kit::TreeState;
using kit::TreeStateEntry;

TreeStateEntry entry(std::string path, EntryKind kind) {
    TreeStateEntry made;
    made.path = std::move(path);
    made.kind = kind;
    return made;
}
TreeStateEntry folder(std::string path) {
    return entry(std::move(path), EntryKind::directory);
}
TreeStateEntry mount_point(std::string path) {
    TreeStateEntry made = folder(std::move(path));
    made.other_mount = true;
    return made;
}
// A file past the hashed size: `content` is its modification time.
TreeStateEntry large_file(std::string path, std::uint64_t size, std::uint64_t content) {
    TreeStateEntry made = entry(std::move(path), EntryKind::file);
    made.size = size;
    made.content = content;
    return made;
}
TreeStateEntry file(std::string path, std::uint64_t size, std::uint64_t content) {
    TreeStateEntry made = large_file(std::move(path), size, content);
    made.hashed = true;
    return made;
}
TreeStateEntry link(std::string path, std::string target) {
    TreeStateEntry made = entry(std::move(path), EntryKind::link);
    made.link_target = std::move(target);
    return made;
}
TreeStateEntry other(std::string path) {
    return entry(std::move(path), EntryKind::other);
}
// `entry` as a walk finds it when it cannot read it: a folder it cannot list, a file whose bytes
// or a link whose target it cannot read.
TreeStateEntry unreadable(TreeStateEntry entry) {
    entry.unreadable = std::make_error_code(std::errc::permission_denied);
    return entry;
}

TreeState state(std::vector<TreeStateEntry> entries) {
    TreeState made;
    made.entries = std::move(entries);
    return made;
}

struct ChangeRow {
    const char* name;
    TreeState before;
    TreeState after;
    std::string shown;
};

class TreeChanges : public testing::TestWithParam<ChangeRow> {};

TEST_P(TreeChanges, ReadAsTheReportShowsThem) {
    const ChangeRow& row = GetParam();
    EXPECT_EQ(kit::describe_tree_changes(row.before, row.after), row.shown);
}

TreeState over_limit(std::vector<TreeStateEntry> entries) {
    TreeState made = state(std::move(entries));
    made.over_limit = true;
    return made;
}

TreeState unlistable(std::errc error) {
    TreeState made;
    made.error = std::make_error_code(error);
    return made;
}

TreeState home_link() {
    TreeState made = unlistable(std::errc::too_many_symbolic_link_levels);
    made.root_is_link = true;
    return made;
}

TreeState with_unreadable(std::vector<TreeStateEntry> entries, std::size_t unreadable) {
    TreeState made = state(std::move(entries));
    made.unreadable = unreadable;
    made.last_unreadable = std::make_error_code(std::errc::permission_denied);
    return made;
}

// Many files where there were none: the first ones named, the rest counted.
TreeState numbered_files(std::size_t count) {
    std::vector<TreeStateEntry> entries;
    for (std::size_t i = 0; i < count; ++i) {
        std::string name = "f";
        name.append(std::to_string(1000 + i));
        entries.push_back(file(std::move(name), 1, 1));
    }
    return state(std::move(entries));
}

std::string first_numbered(std::size_t shown) {
    std::string text;
    for (std::size_t i = 0; i < shown; ++i) {
        text.append(text.empty() ? "" : ", ")
            .append("+ f")
            .append(std::to_string(1000 + i))
            .append(" (1 bytes)");
    }
    return text;
}
const std::string kManyFilesShown = first_numbered(kit::kTreeChangesShown) + ", ... and 20 more";

const std::string kDenied = std::make_error_code(std::errc::permission_denied).message();
const std::string kUnreadAfter = "(could not be read after the run: " + kDenied + ")";
const std::string kUnreadBefore = "(could not be read before the run: " + kDenied + ")";
const std::string kUnreadBoth = "(could not be read before and after the run: " + kDenied + ")";

const ChangeRow kChangeRows[] = {
    {"same_tree", state({folder("a"), file("a/f", 3, 7), link("l", "t")}),
     state({folder("a"), file("a/f", 3, 7), link("l", "t")}), "nothing"},
    {"empty_homes", state({}), state({}), "nothing"},
    {"created_removed_changed_in_path_order",
     state({folder(".kvt"), file(".kvt/.has-messages", 0, 1), file(".kvt/spool.db", 8192, 5)}),
     state({folder(".kvt"), file(".kvt/.session-cache", 36, 2), file(".kvt/spool.db", 12288, 6)}),
     "- .kvt/.has-messages, + .kvt/.session-cache (36 bytes), ~ .kvt/spool.db (12288 bytes)"},
    {"same_size_other_content", state({file("f", 4, 1)}), state({file("f", 4, 2)}),
     "~ f (4 bytes)"},
    {"large_file_touched", state({large_file("big", 100000, 10)}),
     state({large_file("big", 100000, 11)}), "~ big (100000 bytes)"},
    {"file_grown_past_the_hashed_size", state({file("f", 10, 10)}),
     state({large_file("f", 100000, 10)}), "~ f (100000 bytes)"},
    {"file_became_folder", state({file("x", 0, 1)}), state({folder("x")}), "~ x/"},
    {"folder_became_link", state({folder("x")}), state({link("x", "/elsewhere")}),
     "~ x -> /elsewhere"},
    {"link_retargeted", state({link("l", "a")}), state({link("l", "b")}), "~ l -> b"},
    {"folder_made_with_a_file", state({}), state({folder("d"), file("d/f", 2, 1)}),
     "+ d/, + d/f (2 bytes)"},
    {"folder_removed_with_its_file", state({folder("d"), file("d/f", 2, 1)}), state({}),
     "- d/, - d/f"},
    // What a folder holds shows as its own entries, not as a change of the folder.
    {"file_added_to_a_folder", state({folder("d")}), state({folder("d"), file("d/g", 0, 1)}),
     "+ d/g (0 bytes)"},
    {"other_kind_made", state({}), state({other("fifo")}),
     "+ fifo (not a file, directory or link)"},
    {"folder_mounted_over", state({folder("m"), file("m/f", 1, 1)}), state({mount_point("m")}),
     "~ m/ (another mount, not entered), - m/f"},
    {"many_changes", state({}), numbered_files(kit::kTreeChangesShown + 20), kManyFilesShown},
    {"too_many_before", over_limit({file("a", 1, 1), file("b", 1, 1)}), state({}),
     "too many entries to compare (more than 2 before the run)"},
    {"too_many_after", state({}), over_limit({file("a", 1, 1)}),
     "too many entries to compare (more than 1 after the run)"},
    {"home_gone_after", state({file("a", 1, 1)}), unlistable(std::errc::no_such_file_or_directory),
     "not known: the home could not be listed after the run (" +
         std::make_error_code(std::errc::no_such_file_or_directory).message() + ")"},
    {"home_replaced_by_link", state({file("a", 1, 1)}), home_link(),
     "not known: the home was a link after the run, not followed"},
    // A folder the run sealed still holds its files: nothing below it is called removed.
    {"folder_sealed_by_the_run",
     state({folder("sealed"), file("sealed/a", 1, 1), file("sealed/b", 1, 2)}),
     state({unreadable(folder("sealed"))}), "? sealed/ " + kUnreadAfter},
    {"folder_unsealed_by_the_run", state({unreadable(folder("sealed"))}),
     state({folder("sealed"), file("sealed/a", 1, 1), file("sealed/b", 1, 2)}),
     "? sealed/ " + kUnreadBefore},
    {"sealed_folder_made", state({}), state({unreadable(folder("sealed"))}),
     "? sealed/ " + kUnreadAfter},
    {"sealed_before_and_after", state({unreadable(folder("sealed"))}),
     state({unreadable(folder("sealed"))}), "? sealed/ " + kUnreadBoth},
    // Its absence needs no reading.
    {"sealed_folder_removed", state({unreadable(folder("sealed"))}), state({}), "- sealed/"},
    {"file_that_could_not_be_read", state({file("f", 1, 1)}), state({unreadable(file("f", 1, 0))}),
     "? f " + kUnreadAfter},
    {"link_whose_target_could_not_be_read", state({link("l", "t")}),
     state({unreadable(link("l", ""))}), "? l " + kUnreadAfter},
    // Only what lies below the folder is left out, not what sorts between it and its entries.
    {"entries_beside_a_sealed_folder_compared",
     state({folder("s"), file("s-x", 1, 1), file("s/a", 1, 1), file("s0", 1, 1)}),
     state({unreadable(folder("s")), file("s-x", 2, 2), file("s0", 1, 1), file("t", 1, 1)}),
     "? s/ " + kUnreadAfter + ", ~ s-x (2 bytes), + t (1 bytes)"},
    {"unreadable_entries_noted", with_unreadable({}, 1), with_unreadable({file("n", 0, 1)}, 2),
     "+ n (0 bytes); 1 entry could not be read before the run (" +
         std::make_error_code(std::errc::permission_denied).message() +
         "); 2 entries could not be read after the run (" +
         std::make_error_code(std::errc::permission_denied).message() + ")"},
};

INSTANTIATE_TEST_SUITE_P(Differences, TreeChanges, testing::ValuesIn(kChangeRows),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
