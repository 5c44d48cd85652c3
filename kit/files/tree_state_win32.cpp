// The walk on Windows, by extended-length paths through the kit's file layer. A junction or a
// volume mount point is a link there (entry_kind), so it is read as one and never entered.
// Folders to enter wait on a list rather than on the stack: depth costs no frames.
#include <algorithm>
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

struct Pending {
    fs::path path;
    std::string text;
    std::size_t entry;  // its own entry; unused for the root
};

// Fills `entry` for the entry at `path` that the listing calls `kind`; what cannot be read of it
// is marked on it.
void describe_entry(const fs::path& path, EntryKind kind, TreeStateEntry& entry) {
    entry.kind = kind;
    std::error_code error;
    switch (kind) {
        case EntryKind::file: {
            entry.size = fs::file_size(long_path(path), error);
            if (error) {
                entry.size = 0;
                entry.unreadable = error;
                entry.described = false;
                break;
            }
            std::string bytes;
            if (entry.size <= kTreeStateHashedSize) {
                entry.unreadable = read_regular_file(path, bytes);
                entry.hashed = !entry.unreadable;
            }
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
                entry.unreadable = error;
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
        state.error = std::make_error_code(std::errc::too_many_symbolic_link_levels);
        return state;
    }
    state.longest_path = root.native().size();
    std::vector<Pending> pending{{root, {}, 0}};
    bool first = true;
    while (!pending.empty() && !state.over_limit) {
        const Pending folder = std::move(pending.back());
        pending.pop_back();
        // What the folder holds is not all there when a read of it fails: nothing in it can be
        // compared.
        const auto unreadable = [&](const std::error_code& error) {
            if (folder.text.empty()) {
                note_unreadable(state, error);
            } else {
                state.entries[folder.entry].unreadable = error;
            }
        };
        std::error_code error;
        DirectoryReader reader(folder.path, error);
        if (error) {
            if (first) {
                state.error = error;
                return state;
            }
            unreadable(error);
            continue;
        }
        first = false;
        const auto on_entry = [&](const DirectoryEntry& found) {
            if (state.entries.size() == entry_limit) {
                state.over_limit = true;
                return false;
            }
            const fs::path path = folder.path / found.name;
            state.longest_path = std::max(state.longest_path, path.native().size());
            TreeStateEntry entry;
            entry.path = folder.text.empty() ? display_name(found.name)
                                             : folder.text + "/" + display_name(found.name);
            describe_entry(path, found.kind, entry);
            if (found.kind == EntryKind::directory) {
                pending.push_back({path, entry.path, state.entries.size()});
            }
            state.entries.push_back(std::move(entry));
            return true;
        };
        read_entries(reader, on_entry, unreadable);
    }
    tree_state_detail::sort_entries(state);
    return state;
}

}  // namespace kit
