// The walk on Windows, by extended-length paths through the kit's file layer. A junction or a
// volume mount point is a link there (entry_kind), so it is read as one and never entered.
// Folders to enter wait on a list rather than on the stack: depth costs no frames.
#include <string>
#include <vector>

#include "kit/files/display_name.hpp"
#include "kit/files/native_files.hpp"
#include "kit/files/tree_state.hpp"
#include "kit/text/hook_text_escape.hpp"

namespace kit {
namespace fs = std::filesystem;
namespace {

void note_unreadable(TreeState& state, std::error_code error) {
    state.unreadable++;
    state.last_unreadable = error;
}

// A folder still to be listed: `path` is what opens it, `text` the escaped prefix for its entries'
// paths, empty for the root.
struct Pending {
    fs::path path;
    std::string text;
};

// Fills `entry` for the entry at `path` that the listing calls `kind`.
void describe_entry(const fs::path& path, EntryKind kind, TreeStateEntry& entry, TreeState& state) {
    entry.kind = kind;
    std::error_code error;
    switch (kind) {
        case EntryKind::file: {
            entry.size = fs::file_size(long_path(path), error);
            if (error) {
                note_unreadable(state, error);
                break;
            }
            std::string bytes;
            // The size is tested first, so a file of 65536 bytes is read and hashed and one of
            // 65537 is not read. A failed read is not counted as unreadable: the modification time
            // stands in.
            entry.hashed = entry.size <= kTreeStateHashedSize && !read_regular_file(path, bytes);
            if (entry.hashed) {
                entry.content = tree_state_detail::content_hash(bytes);
            } else {
                const auto written = fs::last_write_time(long_path(path), error);
                entry.content = static_cast<std::uint64_t>(written.time_since_epoch().count());
            }
            break;
        }
        case EntryKind::link: {
            std::string target;
            if ((error = read_link_target(path, target))) {
                note_unreadable(state, error);
            } else {
                entry.link_target = escape_hook_text(target, HookTextForm::one_line);
            }
            break;
        }
        case EntryKind::directory:
        case EntryKind::other:
            break;
    }
}

}  // namespace

TreeState take_tree_state(const fs::path& root, std::size_t entry_limit) {
    TreeState state;
    if (entry_kind(root) == EntryKind::link) {
        state.root_is_link = true;
        // No call has failed here, so the error is set by hand to go with the flag.
        state.error = std::make_error_code(std::errc::too_many_symbolic_link_levels);
        return state;
    }
    std::vector<Pending> pending{{root, {}}};
    bool first = true;
    while (!pending.empty() && !state.over_limit) {
        // Moved out before the listing starts: `on_entry` pushes onto `pending`, which may
        // reallocate and would leave a reference into it dangling.
        const Pending folder = std::move(pending.back());
        pending.pop_back();
        std::error_code error;
        DirectoryReader reader(folder.path, error);
        if (error) {
            // Only the root's failure to open ends the walk through `state.error`; a folder below
            // it is counted and skipped, its own entry staying listed.
            if (first) {
                state.error = error;
                return state;
            }
            note_unreadable(state, error);
            continue;
        }
        first = false;
        const auto on_entry = [&](const DirectoryEntry& found) {
            // Tested before adding, so a tree of exactly `entry_limit` entries is complete; one
            // more sets `over_limit`, which also ends the outer loop.
            if (state.entries.size() == entry_limit) {
                state.over_limit = true;
                return false;
            }
            const fs::path path = folder.path / found.name;
            TreeStateEntry entry;
            // An entry `b` of the root stays `b`; in folder `a` it becomes `a/b`.
            entry.path = folder.text.empty() ? display_name(found.name)
                                             : folder.text + "/" + display_name(found.name);
            describe_entry(path, found.kind, entry, state);
            if (found.kind == EntryKind::directory) {
                // Copies `entry.path`, so it has to come before the move below.
                pending.push_back({path, entry.path});
            }
            state.entries.push_back(std::move(entry));
            return true;
        };
        read_entries(reader, on_entry, [&](const std::error_code& unreadable) {
            note_unreadable(state, unreadable);
        });
    }
    // Folders are taken last in, first out, so the entries have no useful order until now.
    tree_state_detail::sort_entries(state);
    return state;
}

}  // namespace kit
