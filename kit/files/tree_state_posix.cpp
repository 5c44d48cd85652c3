// The walk relative to open folders, as the removal walks: each step names one entry inside a
// folder this process holds open, only one folder is open at a time, and the way back up is "..",
// checked against the folder that was left. Links are read, never followed; the root of another
// mount is found on the descriptor that would be entered, and not entered.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "kit/files/mount_boundary.hpp"
#include "kit/files/tree_state.hpp"
#include "kit/text/hook_text_escape.hpp"

namespace kit {
namespace fs = std::filesystem;
namespace {

using tree_state_detail::content_hash;
using tree_state_detail::display_name;

constexpr int kFolderFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK;

std::error_code errno_error() {
    return {errno != 0 ? errno : EIO, std::generic_category()};
}

void note_unreadable(TreeState& state, std::error_code error) {
    state.unreadable++;
    state.last_unreadable = error;
}

std::uint64_t modification_time(const struct stat& info) {
    return static_cast<std::uint64_t>(info.st_mtim.tv_sec) * 1000000000u +
           static_cast<std::uint64_t>(info.st_mtim.tv_nsec);
}

// The content of the small regular file `name` of `folder` as a hash; false when it cannot be
// read or is no longer the file `info` describes.
bool hash_file(int folder, const char* name, const struct stat& info, std::uint64_t& hash) {
    const int fd = openat(folder, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    struct stat opened;
    bool ok = fstat(fd, &opened) == 0 && S_ISREG(opened.st_mode) && opened.st_ino == info.st_ino &&
              opened.st_dev == info.st_dev;
    std::array<char, 16384> buffer;
    std::uint64_t read_so_far = 0;
    hash = tree_state_detail::kContentHashStart;
    while (ok) {
        const ssize_t got = read(fd, buffer.data(), buffer.size());
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got <= 0) {
            ok = got == 0;
            break;
        }
        read_so_far += static_cast<std::uint64_t>(got);
        hash = content_hash({buffer.data(), static_cast<std::size_t>(got)}, hash);
        ok = read_so_far <= kTreeStateHashedSize;  // grown since: not worth reading on
    }
    close(fd);
    return ok;
}

// One folder on the way down: who it is, its path text, the folders in it still to enter.
struct Subfolder {
    std::string name;
    std::size_t entry;  // its own entry, marked when it is another mount
};
struct Level {
    dev_t device = 0;
    ino_t inode = 0;
    std::string text;  // its path below the root; empty for the root
    std::vector<Subfolder> subfolders;
};

// Adds the entries of the open `folder` (shown as `level.text`) to `state`; false once the
// limit is passed.
bool read_folder(int folder, Level& level, std::size_t entry_limit, TreeState& state) {
    const int listing_fd = fcntl(folder, F_DUPFD_CLOEXEC, 0);
    DIR* listing = listing_fd < 0 ? nullptr : fdopendir(listing_fd);
    if (listing == nullptr) {
        note_unreadable(state, errno_error());
        if (listing_fd >= 0) {
            close(listing_fd);
        }
        return true;
    }
    bool within_limit = true;
    for (;;) {
        errno = 0;
        const dirent* found = readdir(listing);
        if (found == nullptr) {
            if (errno != 0) {
                note_unreadable(state, errno_error());
            }
            break;
        }
        const char* name = found->d_name;
        if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) {
            continue;
        }
        if (state.entries.size() == entry_limit) {
            state.over_limit = true;
            within_limit = false;
            break;
        }
        struct stat info;
        if (fstatat(folder, name, &info, AT_SYMLINK_NOFOLLOW) != 0) {
            note_unreadable(state, errno_error());
            continue;
        }
        TreeStateEntry entry;
        entry.path =
            level.text.empty() ? display_name(name) : level.text + "/" + display_name(name);
        if (S_ISDIR(info.st_mode)) {
            entry.kind = EntryKind::directory;
            level.subfolders.push_back({name, state.entries.size()});
        } else if (S_ISLNK(info.st_mode)) {
            entry.kind = EntryKind::link;
            std::string target(static_cast<std::size_t>(info.st_size) + 1, '\0');
            const ssize_t length = readlinkat(folder, name, target.data(), target.size());
            if (length < 0) {
                note_unreadable(state, errno_error());
            } else {
                target.resize(static_cast<std::size_t>(length));
                entry.link_target = escape_hook_text(target, HookTextForm::one_line);
            }
        } else if (S_ISREG(info.st_mode)) {
            entry.kind = EntryKind::file;
            entry.size = static_cast<std::uint64_t>(info.st_size);
            entry.hashed =
                entry.size <= kTreeStateHashedSize && hash_file(folder, name, info, entry.content);
            if (!entry.hashed) {
                entry.content = modification_time(info);
            }
        }
        state.entries.push_back(std::move(entry));
    }
    closedir(listing);
    return within_limit;
}

// Opens the parent of the open `folder` and checks that it is the folder `expected` came down
// from: a tree moved meanwhile must not be listed from somewhere else.
int open_parent(int folder, const Level& expected, std::error_code& error) {
    const int parent = openat(folder, "..", kFolderFlags);
    if (parent < 0) {
        error = errno_error();
        return -1;
    }
    struct stat info;
    if (fstat(parent, &info) != 0 || info.st_dev != expected.device ||
        info.st_ino != expected.inode) {
        error = std::make_error_code(std::errc::no_such_file_or_directory);
        close(parent);
        return -1;
    }
    return parent;
}

// Opens `name` of `parent` to enter it; -1 when it is not to be entered (it is marked when it
// is another mount, counted when it cannot be opened).
int open_subfolder(int parent, const Subfolder& subfolder, TreeState& state) {
    const int folder = openat(parent, subfolder.name.c_str(), kFolderFlags);
    if (folder < 0) {
        note_unreadable(state, errno_error());
        return -1;
    }
    bool other_mount = false;
    if (const std::error_code error = is_other_mount_root(parent, folder, other_mount)) {
        note_unreadable(state, error);
        close(folder);
        return -1;
    }
    if (other_mount) {
        state.entries[subfolder.entry].other_mount = true;
        close(folder);
        return -1;
    }
    return folder;
}

void walk(int folder, std::size_t entry_limit, TreeState& state) {
    std::vector<Level> levels;
    const auto enter = [&](int opened, std::string text) {
        struct stat info {};
        fstat(opened, &info);
        levels.push_back({info.st_dev, info.st_ino, std::move(text), {}});
        return read_folder(opened, levels.back(), entry_limit, state);
    };
    bool going = enter(folder, {});
    while (going) {
        std::vector<Subfolder>& subfolders = levels.back().subfolders;
        if (!subfolders.empty()) {
            const Subfolder subfolder = std::move(subfolders.back());
            subfolders.pop_back();
            const int child = open_subfolder(folder, subfolder, state);
            if (child >= 0) {
                close(folder);
                folder = child;
                going = enter(folder, state.entries[subfolder.entry].path);
            }
            continue;
        }
        if (levels.size() == 1) {
            break;
        }
        levels.pop_back();
        std::error_code error;
        const int parent = open_parent(folder, levels.back(), error);
        if (parent < 0) {
            note_unreadable(state, error);
            break;
        }
        close(folder);
        folder = parent;
    }
    close(folder);
}

}  // namespace

TreeState take_tree_state(const fs::path& root, std::size_t entry_limit) {
    TreeState state;
    const int folder = open(root.c_str(), kFolderFlags);
    if (folder < 0) {
        state.error = errno_error();
        struct stat info;
        state.root_is_link = lstat(root.c_str(), &info) == 0 && S_ISLNK(info.st_mode);
        return state;
    }
    walk(folder, entry_limit, state);
    tree_state_detail::sort_entries(state);
    return state;
}

}  // namespace kit
