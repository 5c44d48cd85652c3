// The walk relative to open folders, as the removal walks: each step names one entry inside a
// folder this process holds open, so no path grows with the depth. Links are read, never
// followed; the root of another mount is found on the descriptor that would be entered, and not
// entered.
//
// Every run pays for two walks of its home, so they make as few system calls as they can: names
// and kinds come from getdents64 itself, a folder or a link needs no stat, an empty file is not
// opened, and a small file is read in one call. The folders on the way down stay open up to a
// depth, so the way back up costs nothing; below it only one folder is open at a time and the
// way back up is "..", checked against the folder that was left.
#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstddef>
#include <cstring>
#include <string>
#include <vector>

#include "kit/files/display_name.hpp"
#include "kit/files/mount_boundary.hpp"
#include "kit/files/tree_state.hpp"
#include "kit/platform/unique_fd.hpp"
#include "kit/text/hook_text_escape.hpp"

namespace kit {
namespace fs = std::filesystem;
namespace {

using tree_state_detail::content_hash;

constexpr int kFolderFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK;

// Folders held open on the way down; deeper ones are reached again through "..".
constexpr std::size_t kOpenLevels = 32;

// Opens without touching the entry's access time where this user may (the owner, or root): a
// walk that stamped every file and folder it reads would have the file system write each of
// them out again, which on a journalled disk the removal of the home then waits for.
int open_quietly(int folder, const char* name, int flags) {
    const int fd = openat(folder, name, flags | O_NOATIME);
    return fd >= 0 || errno != EPERM ? fd : openat(folder, name, flags);
}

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

// The hash of the `size` bytes of the regular file `name` of `folder`, read whole first so that
// the hash never depends on how the reads fell; false when it cannot be read whole. Opening never
// waits, and never follows a link put in the file's place.
bool hash_file(int folder, const char* name, std::uint64_t size, std::uint64_t& hash) {
    std::string bytes(static_cast<std::size_t>(size), '\0');
    if (size > 0) {
        const UniqueFd file(
            open_quietly(folder, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
        if (!file) {
            return false;
        }
        for (std::size_t taken = 0; taken < bytes.size();) {
            const ssize_t got = read(file.get(), bytes.data() + taken, bytes.size() - taken);
            if (got < 0 && errno == EINTR) {
                continue;
            }
            if (got <= 0) {
                return false;  // shorter than it was a moment ago
            }
            taken += static_cast<std::size_t>(got);
        }
    }
    hash = content_hash(bytes);
    return true;
}

// Fills `entry` for the file, link or other entry `name` of `folder`; false when it cannot be
// told what it is.
bool describe(int folder, const char* name, unsigned char type, TreeStateEntry& entry,
              TreeState& state) {
    if (type == DT_LNK) {
        entry.kind = EntryKind::link;
        std::array<char, PATH_MAX> target;
        const ssize_t length = readlinkat(folder, name, target.data(), target.size());
        if (length >= 0 && static_cast<std::size_t>(length) < target.size()) {
            entry.link_target = escape_hook_text({target.data(), static_cast<std::size_t>(length)},
                                                 HookTextForm::one_line);
            return true;
        }
        if (length < 0 && errno != EINVAL) {
            note_unreadable(state, errno_error());
            return true;
        }
        // No longer a link, or a target too long for the buffer: ask what it is.
    }
    struct stat info;
    if (fstatat(folder, name, &info, AT_SYMLINK_NOFOLLOW) != 0) {
        note_unreadable(state, errno_error());
        return false;
    }
    if (S_ISREG(info.st_mode)) {
        entry.kind = EntryKind::file;
        entry.size = static_cast<std::uint64_t>(info.st_size);
        entry.hashed = entry.size <= kTreeStateHashedSize &&
                       hash_file(folder, name, entry.size, entry.content);
        if (!entry.hashed) {
            entry.content = modification_time(info);
        }
    } else if (S_ISDIR(info.st_mode)) {
        entry.kind = EntryKind::directory;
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
    } else {
        entry.kind = EntryKind::other;
    }
    return true;
}

struct Subfolder {
    std::string name;
    std::size_t entry;  // its own entry, marked when it is another mount
};

// One folder on the way down: its descriptor while it is held open, who it is (once it has
// been let go), its path text, the folders in it still to enter.
struct Level {
    UniqueFd folder;
    dev_t device = 0;
    ino_t inode = 0;
    std::string text;  // its path below the root; empty for the root
    std::vector<Subfolder> subfolders;
};

// Adds the entries of the level's folder to `state`; false once the limit is passed.
bool read_folder(Level& level, std::size_t entry_limit, TreeState& state) {
    const int folder = level.folder.get();
    alignas(dirent64) std::array<char, 32768> buffer;
    for (;;) {
        const ssize_t got = getdents64(folder, buffer.data(), buffer.size());
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got < 0) {
            note_unreadable(state, errno_error());
            return true;
        }
        if (got == 0) {
            return true;
        }
        for (std::size_t at = 0; at < static_cast<std::size_t>(got);) {
            const auto* found = reinterpret_cast<const dirent64*>(buffer.data() + at);
            at += found->d_reclen;
            const char* name = found->d_name;
            if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) {
                continue;
            }
            if (state.entries.size() == entry_limit) {
                state.over_limit = true;
                return false;
            }
            TreeStateEntry entry;
            entry.path =
                level.text.empty() ? display_name(name) : level.text + "/" + display_name(name);
            if (found->d_type == DT_DIR) {
                entry.kind = EntryKind::directory;
            } else if (!describe(folder, name, found->d_type, entry, state)) {
                continue;
            }
            if (entry.kind == EntryKind::directory) {
                level.subfolders.push_back({name, state.entries.size()});
            }
            state.entries.push_back(std::move(entry));
        }
    }
}

// Whether the open folder `child` of `parent` is the root of another mount. Asks the kernel's
// mount-root attribute alone where it has one, which a different device implies too.
std::error_code other_mount_root(int parent, int child, bool& other_mount) {
    const std::error_code error =
        is_other_mount_root_by(MountEvidence::root_attribute, parent, child, other_mount);
    if (error != std::errc::not_supported) {
        return error;
    }
    return is_other_mount_root(parent, child, other_mount);
}

// Opens the subfolder to enter it; an empty descriptor when it is not to be entered (it is
// marked when it is another mount, counted when it cannot be opened).
UniqueFd open_subfolder(int parent, const Subfolder& subfolder, TreeState& state) {
    UniqueFd folder(open_quietly(parent, subfolder.name.c_str(), kFolderFlags));
    if (!folder) {
        note_unreadable(state, errno_error());
        return {};
    }
    bool other_mount = false;
    if (const std::error_code error = other_mount_root(parent, folder.get(), other_mount)) {
        note_unreadable(state, error);
        return {};
    }
    if (other_mount) {
        state.entries[subfolder.entry].other_mount = true;
        return {};
    }
    return folder;
}

// Opens the parent of the open `folder` and checks that it is the folder `expected` came down
// from: a tree moved meanwhile must not be listed from somewhere else.
UniqueFd open_parent(int folder, const Level& expected, std::error_code& error) {
    UniqueFd parent(openat(folder, "..", kFolderFlags));
    struct stat info;
    if (!parent || fstat(parent.get(), &info) != 0) {
        error = errno_error();
        return {};
    }
    if (info.st_dev != expected.device || info.st_ino != expected.inode) {
        error = std::make_error_code(std::errc::no_such_file_or_directory);
        return {};
    }
    return parent;
}

void walk(UniqueFd root, std::size_t entry_limit, TreeState& state) {
    std::vector<Level> levels;
    levels.push_back({std::move(root), 0, 0, {}, {}});
    bool going = read_folder(levels.back(), entry_limit, state);
    while (going) {
        Level& current = levels.back();
        if (!current.subfolders.empty()) {
            const Subfolder subfolder = std::move(current.subfolders.back());
            current.subfolders.pop_back();
            UniqueFd child = open_subfolder(current.folder.get(), subfolder, state);
            if (!child) {
                continue;
            }
            if (levels.size() >= kOpenLevels) {
                // Let go of this folder, remembering who it is for the way back.
                struct stat info;
                if (fstat(current.folder.get(), &info) != 0) {
                    note_unreadable(state, errno_error());
                    return;
                }
                current.device = info.st_dev;
                current.inode = info.st_ino;
                current.folder = UniqueFd();
            }
            Level entered{std::move(child), 0, 0, state.entries[subfolder.entry].path, {}};
            levels.push_back(std::move(entered));
            going = read_folder(levels.back(), entry_limit, state);
            continue;
        }
        if (levels.size() == 1) {
            return;
        }
        UniqueFd left = std::move(current.folder);
        levels.pop_back();
        if (!levels.back().folder) {
            std::error_code error;
            levels.back().folder = open_parent(left.get(), levels.back(), error);
            if (!levels.back().folder) {
                note_unreadable(state, error);
                return;
            }
        }
    }
}

}  // namespace

TreeState take_tree_state(const fs::path& root, std::size_t entry_limit) {
    TreeState state;
    UniqueFd folder(open_quietly(AT_FDCWD, root.c_str(), kFolderFlags));
    if (!folder) {
        state.error = errno_error();
        struct stat info;
        state.root_is_link = lstat(root.c_str(), &info) == 0 && S_ISLNK(info.st_mode);
        return state;
    }
    walk(std::move(folder), entry_limit, state);
    tree_state_detail::sort_entries(state);
    return state;
}

}  // namespace kit
