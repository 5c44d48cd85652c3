#include "kit/files/directories.hpp"

#include <vector>

#include "kit/files/native_files.hpp"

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
        DirectoryEntry entry;
        for (;;) {
            const DirectoryReader::Result result = reader.next(entry, error);
            if (result == DirectoryReader::Result::end) {
                break;
            }
            if (result == DirectoryReader::Result::entry) {
                entries.push_back(entry);
            } else if (!first) {
                first = error;
            }
        }
        if (error && !first) {
            first = error;
        }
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

std::error_code make_directories(const fs::path& path) {
    std::error_code error;
    fs::create_directories(long_path(path), error);
    return error;
}

std::error_code make_new_directory(const fs::path& path, bool& created) {
    std::error_code error;
    created = fs::create_directory(long_path(path), error);
    return error;
}

std::error_code remove_tree(const fs::path& path) {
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
