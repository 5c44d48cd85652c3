// Removal relative to open folders: each step names one entry inside a folder this process holds
// open, so no path grows with the depth (a chain far past PATH_MAX goes like any other tree) and
// memory grows with the depth only by one short record per level. Only one folder is open at a
// time; the way back up is "..", checked against the folder that was left. The root of another
// mount is found on the descriptor that would be entered, before anything in it is touched.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "kit/files/mount_boundary.hpp"
#include "kit/files/tree_removal.hpp"

namespace kit {
namespace fs = std::filesystem;
namespace {

constexpr int kFolderFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK;

std::error_code errno_error() {
    return {errno != 0 ? errno : EIO, std::generic_category()};
}

void keep_first(std::error_code& first, std::error_code error) {
    if (error && !first) {
        first = error;
    }
}

// One folder on the way down: who it is, its name in its parent, the folders in it still to go.
struct Level {
    dev_t device = 0;
    ino_t inode = 0;
    std::string name;
    std::vector<std::string> subfolders;
    bool keeps_entry = false;  // something below was left in place, so this folder stays too
};

constexpr std::string_view kMountRootReason =
    "the root of another mount; nothing below it was touched, and the folders above it stay";

// Where the walk is and whom it tells about what it leaves.
struct Walk {
    const fs::path& top;
    const LeftEntryHandler& on_left;
    std::vector<Level> levels;

    // Leaves the entry `name` of the current folder in place and says so.
    void leave(const std::string& name) {
        fs::path path = top;
        for (std::size_t level = 1; level < levels.size(); ++level) {
            path /= levels[level].name;
        }
        path /= name;
        levels.back().keeps_entry = true;
        if (on_left) {
            on_left(path, kMountRootReason);
        }
    }
};

// What the mount test says of an entry of `folder`: another mount's root, the same mount, or
// nothing known (the failure is kept), which a walk treats as a reason not to go below it.
enum class Boundary { same_mount, other_mount, unknown };

Boundary boundary_of(int folder, const std::string& name, std::error_code& first) {
    bool other_mount = false;
    if (const std::error_code error = is_other_mount_root(folder, name.c_str(), other_mount)) {
        keep_first(first, error);
        return Boundary::unknown;
    }
    return other_mount ? Boundary::other_mount : Boundary::same_mount;
}

Boundary boundary_of(int folder, int entry, std::error_code& first) {
    bool other_mount = false;
    if (const std::error_code error = is_other_mount_root(folder, entry, other_mount)) {
        keep_first(first, error);
        return Boundary::unknown;
    }
    return other_mount ? Boundary::other_mount : Boundary::same_mount;
}

// The tree is ours: a folder its owner cannot read, write or enter gets those rights back.
void restore_owner_access(int folder, const struct stat& info) {
    if ((info.st_mode & S_IRWXU) != S_IRWXU) {
        fchmod(folder, (info.st_mode & 07777) | S_IRWXU);
    }
}

// Removes every entry of the open `folder` but its folders, which go into `subfolders`. The names
// are read whole first: removing while reading would leave the reading position undefined.
std::error_code remove_files_in(int folder, std::vector<std::string>& subfolders, Walk& walk) {
    const int listing_fd = fcntl(folder, F_DUPFD_CLOEXEC, 0);
    if (listing_fd < 0) {
        return errno_error();
    }
    DIR* listing = fdopendir(listing_fd);
    if (listing == nullptr) {
        const std::error_code error = errno_error();
        close(listing_fd);
        return error;
    }
    std::error_code first;
    std::vector<std::string> others;
    for (;;) {
        errno = 0;
        const dirent* entry = readdir(listing);
        if (entry == nullptr) {
            if (errno != 0) {
                keep_first(first, errno_error());
            }
            break;
        }
        if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0) {
            continue;
        }
        bool is_folder = entry->d_type == DT_DIR;
        if (entry->d_type == DT_UNKNOWN) {
            struct stat info;
            is_folder = fstatat(folder, entry->d_name, &info, AT_SYMLINK_NOFOLLOW) == 0 &&
                        S_ISDIR(info.st_mode);
        }
        (is_folder ? subfolders : others).emplace_back(entry->d_name);
    }
    closedir(listing);
    for (const std::string& name : others) {
        // Removing a link removes the link, never its target.
        if (unlinkat(folder, name.c_str(), 0) != 0) {
            if (errno == EISDIR) {
                subfolders.push_back(name);  // it became a folder since it was listed
            } else if (errno == EBUSY &&
                       boundary_of(folder, name, first) == Boundary::other_mount) {
                walk.leave(name);  // a file mounted over this one
            } else {
                keep_first(first, errno_error());
            }
        }
    }
    return first;
}

// Opens the subfolder `name` of `parent`, giving its owner back the right to open it when that
// is what stops it. Returns -1 when it is not to be descended into; an entry that is no folder
// after all (a link put in its place) is removed as it is, and the root of another mount is left
// as it is, its rights too.
int open_subfolder(int parent, const std::string& name, Walk& walk, std::error_code& first) {
    int folder = openat(parent, name.c_str(), kFolderFlags);
    if (folder < 0 && errno == EACCES) {
        const Boundary boundary = boundary_of(parent, name, first);
        if (boundary == Boundary::other_mount) {
            walk.leave(name);
            return -1;
        }
        struct stat info;
        if (boundary == Boundary::same_mount &&
            fstatat(parent, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 &&
            S_ISDIR(info.st_mode) &&
            fchmodat(parent, name.c_str(), (info.st_mode & 07777) | S_IRWXU, 0) == 0) {
            folder = openat(parent, name.c_str(), kFolderFlags);
        } else {
            errno = EACCES;
        }
    }
    if (folder >= 0) {
        const Boundary boundary = boundary_of(parent, folder, first);
        if (boundary == Boundary::same_mount) {
            return folder;
        }
        close(folder);
        if (boundary == Boundary::other_mount) {
            walk.leave(name);
        } else {
            unlinkat(parent, name.c_str(), AT_REMOVEDIR);  // goes only if empty, as below
        }
        return -1;
    }
    if (errno == ENOTDIR || errno == ELOOP) {
        if (unlinkat(parent, name.c_str(), 0) != 0) {
            if (errno == EBUSY && boundary_of(parent, name, first) == Boundary::other_mount) {
                walk.leave(name);
            } else {
                keep_first(first, errno_error());
            }
        }
        return -1;
    }
    keep_first(first, errno_error());
    // It may still go if it is empty; a mount's root never goes, it is busy.
    unlinkat(parent, name.c_str(), AT_REMOVEDIR);
    return -1;
}

// Opens the parent of the open `folder` and checks that it is the folder `expected` came down
// from: a tree moved meanwhile must not have entries removed in some other folder.
int open_parent(int folder, const Level& expected, std::error_code& error) {
    const int parent = openat(folder, "..", kFolderFlags);
    if (parent < 0) {
        error = errno_error();
        return -1;
    }
    struct stat info;
    if (fstat(parent, &info) != 0 || info.st_dev != expected.device ||
        info.st_ino != expected.inode) {
        error = std::make_error_code(std::errc::directory_not_empty);
        close(parent);
        return -1;
    }
    return parent;
}

// The folder that holds `path`, to tell whether `path` is a mount's root.
fs::path parent_of(const fs::path& path) {
    const fs::path parent = path.parent_path();
    return parent.empty() ? fs::path(".") : parent;
}

std::error_code remove_folder_tree(const fs::path& given, const LeftEntryHandler& on_left) {
    const fs::path path = given.has_filename() ? given : given.parent_path();
    std::error_code first;
    // The folder above is the caller's to name, through links too (a temporary folder may be one).
    const int above = open(parent_of(path).c_str(), kFolderFlags & ~O_NOFOLLOW);
    if (above < 0) {
        return errno_error();
    }
    const std::string top_name = path.filename().string();
    Boundary boundary = boundary_of(above, top_name, first);
    int folder = -1;
    if (boundary == Boundary::same_mount) {
        folder = openat(above, top_name.c_str(), kFolderFlags);
        if (folder < 0 && errno == EACCES) {
            struct stat info;
            if (fstatat(above, top_name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 &&
                S_ISDIR(info.st_mode) &&
                fchmodat(above, top_name.c_str(), (info.st_mode & 07777) | S_IRWXU, 0) == 0) {
                folder = openat(above, top_name.c_str(), kFolderFlags);
            } else {
                errno = EACCES;
            }
        }
        if (folder < 0) {
            keep_first(first, errno_error());
        } else {
            boundary = boundary_of(above, folder, first);
        }
    }
    close(above);
    if (boundary != Boundary::same_mount) {
        if (folder >= 0) {
            close(folder);
        }
        if (boundary == Boundary::other_mount && on_left) {
            on_left(path, kMountRootReason);
        }
        return first;
    }
    if (folder < 0) {
        return first;
    }
    Walk walk{path, on_left, {}};
    std::vector<Level>& levels = walk.levels;
    const auto enter = [&](int opened, std::string name) {
        struct stat info {};
        if (fstat(opened, &info) == 0) {
            restore_owner_access(opened, info);
        }
        Level level;
        level.device = info.st_dev;
        level.inode = info.st_ino;
        level.name = std::move(name);
        levels.push_back(std::move(level));
        std::vector<std::string> subfolders;
        keep_first(first, remove_files_in(opened, subfolders, walk));
        levels.back().subfolders = std::move(subfolders);
    };
    enter(folder, {});
    while (true) {
        std::vector<std::string>& subfolders = levels.back().subfolders;
        if (!subfolders.empty()) {
            const std::string name = std::move(subfolders.back());
            subfolders.pop_back();
            const int child = open_subfolder(folder, name, walk, first);
            if (child >= 0) {
                close(folder);
                folder = child;
                enter(folder, name);
            }
            continue;
        }
        if (levels.size() == 1) {
            break;
        }
        const std::string name = std::move(levels.back().name);
        const bool keeps_entry = levels.back().keeps_entry;
        levels.pop_back();
        std::error_code error;
        const int parent = open_parent(folder, levels.back(), error);
        close(folder);
        if (parent < 0) {
            keep_first(first, error);
            return first;
        }
        folder = parent;
        if (keeps_entry) {
            levels.back().keeps_entry = true;
        } else if (unlinkat(folder, name.c_str(), AT_REMOVEDIR) != 0) {
            keep_first(first, errno_error());
        }
    }
    close(folder);
    if (!levels.back().keeps_entry && rmdir(path.c_str()) != 0) {
        keep_first(first, errno_error());
    }
    return first;
}

std::error_code remove_tree_once(const fs::path& path, const LeftEntryHandler& on_left) {
    struct stat info;
    if (lstat(path.c_str(), &info) != 0) {
        return errno == ENOENT ? std::error_code() : errno_error();
    }
    if (!S_ISDIR(info.st_mode)) {
        return unlink(path.c_str()) == 0 ? std::error_code() : errno_error();
    }
    return remove_folder_tree(path, on_left);
}

}  // namespace

// The descriptors this needs may all be held for a while by the runs of other threads; they give
// them back as their runs end, so the tree is not left for want of one.
std::error_code remove_tree(const fs::path& path, const LeftEntryHandler& on_left) {
    using namespace std::chrono_literals;
    const auto give_up = std::chrono::steady_clock::now() + 120s;
    std::error_code error = remove_tree_once(path, on_left);
    for (auto pause = 1ms; (error == std::errc::too_many_files_open ||
                            error == std::errc::too_many_files_open_in_system) &&
                           std::chrono::steady_clock::now() < give_up;
         pause = std::min(pause * 2, 100ms)) {
        std::this_thread::sleep_for(pause);
        error = remove_tree_once(path, on_left);
    }
    return error;
}

}  // namespace kit
