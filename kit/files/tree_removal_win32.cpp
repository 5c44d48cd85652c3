// Removal by path on Windows. Every call takes the extended-length form ("\\?\C:\..."), which
// reaches 32 767 characters; past that no Win32 call can name an entry
// (ERROR_FILENAME_EXCED_RANGE), so what lies deeper (a hook can go there only through
// handle-relative native calls) stays, and so do the folders above it, and the first failure is
// returned. The recursion goes one frame per level, at most about 16 000 levels within that limit.
#include <optional>
#include <vector>

#include "kit/files/native_files.hpp"
#include "kit/files/tree_removal.hpp"

namespace kit {
namespace fs = std::filesystem;
namespace {

// The contents of `dir`, read whole before any is removed: removing while listing would leave
// the listing's position undefined.
std::error_code remove_contents(const fs::path& dir) {
    std::error_code first;
    std::vector<DirectoryEntry> entries;
    {
        std::error_code error;
        DirectoryReader reader(dir, error);
        if (error) {
            return error;
        }
        const auto on_entry = [&](const DirectoryEntry& entry) {
            entries.push_back(entry);
            return true;
        };
        read_entries(reader, on_entry, [&](const std::error_code& unreadable) {
            if (!first) {
                first = unreadable;
            }
        });
    }
    for (const DirectoryEntry& entry : entries) {
        const fs::path path = dir / entry.name;
        std::error_code error;
        // The listing's word is checked against the entry itself before descending: taking a
        // link for a directory would remove what it points to, outside the tree.
        if (entry.kind == EntryKind::directory && entry_kind(path) == EntryKind::directory) {
            error = remove_contents(path);
            const std::error_code removed = remove_empty_directory(path);
            if (!error) {
                error = removed;
            }
        } else {
            error = remove_file_or_link(path);
        }
        if (error && !first) {
            first = error;
        }
    }
    return first;
}

}  // namespace

// A junction or a volume mount point is a reparse point, which the listing and entry_kind report as
// a link: it goes as a link goes, never entered, so nothing is ever left for `on_left`.
std::error_code remove_tree(const fs::path& path, const LeftEntryHandler& on_left) {
    (void)on_left;
    const std::optional<EntryKind> kind = entry_kind(path);
    if (!kind) {
        return {};
    }
    if (*kind != EntryKind::directory) {
        return remove_file_or_link(path);
    }
    const std::error_code contents = remove_contents(path);
    const std::error_code self = remove_empty_directory(path);
    return contents ? contents : self;
}

}  // namespace kit
