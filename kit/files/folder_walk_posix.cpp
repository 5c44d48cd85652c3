#include "kit/files/folder_walk_posix.hpp"

#include <unistd.h>

#include <utility>

#include "kit/files/mount_boundary.hpp"

namespace kit::folder_walk {
namespace {

constexpr int kFolderFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK;

// One folder on the way down: its descriptor while it is held open, who it is once it has been
// let go of, its name, the folders in it still to enter.
struct Level {
    UniqueFd folder;
    dev_t device = 0;
    ino_t inode = 0;
    Subfolder self;
    std::vector<Subfolder> subfolders;
};

// Opens the parent of the open `folder` and checks that it is the folder `expected` the walk came
// down from.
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

// Lets go of the level's folder, remembering who it is for the way back.
std::error_code let_go(Level& level) {
    struct stat info;
    if (fstat(level.folder.get(), &info) != 0) {
        return errno_error();
    }
    level.device = info.st_dev;
    level.inode = info.st_ino;
    level.folder = UniqueFd();
    return {};
}

}  // namespace

int open_quietly(int parent, const char* name, int flags) {
    const int fd = openat(parent, name, flags | O_NOATIME);
    return fd >= 0 || errno != EPERM ? fd : openat(parent, name, flags);
}

UniqueFd open_folder(int parent, const char* name, bool quietly) {
    return UniqueFd(quietly ? open_quietly(parent, name, kFolderFlags)
                            : openat(parent, name, kFolderFlags));
}

// Asks the kernel's mount-root attribute alone where it has one, which a different device implies
// too; the full test otherwise.
std::error_code other_mount_root(int parent, int child, bool& other_mount) {
    const std::error_code error =
        is_other_mount_root_by(MountEvidence::root_attribute, parent, child, other_mount);
    if (error != std::errc::not_supported) {
        return error;
    }
    return is_other_mount_root(parent, child, other_mount);
}

std::error_code walk(UniqueFd root, Visitor& visitor, std::size_t open_levels) {
    std::vector<Level> levels;
    levels.push_back({std::move(root), 0, 0, {}, {}});
    visitor.entered(levels.back().folder.get(), levels.back().self, levels.back().subfolders);
    while (!visitor.stopped()) {
        Level& current = levels.back();
        if (!current.subfolders.empty()) {
            const Subfolder subfolder = std::move(current.subfolders.back());
            current.subfolders.pop_back();
            UniqueFd child = visitor.open(current.folder.get(), subfolder);
            if (!child) {
                continue;
            }
            bool other_mount = false;
            const std::error_code error =
                other_mount_root(current.folder.get(), child.get(), other_mount);
            if (error || other_mount) {
                child = UniqueFd();
                visitor.not_entered(current.folder.get(), subfolder, error);
                continue;
            }
            if (levels.size() >= open_levels) {
                if (const std::error_code failed = let_go(current)) {
                    return failed;
                }
            }
            levels.push_back({std::move(child), 0, 0, subfolder, {}});
            Level& entered = levels.back();
            visitor.entered(entered.folder.get(), entered.self, entered.subfolders);
            continue;
        }
        if (levels.size() == 1) {
            break;
        }
        Level left = std::move(current);
        levels.pop_back();
        Level& parent = levels.back();
        if (!parent.folder) {
            std::error_code error;
            parent.folder = open_parent(left.folder.get(), parent, error);
            if (!parent.folder) {
                return error;
            }
        }
        left.folder = UniqueFd();
        visitor.left(parent.folder.get(), left.self);
    }
    return {};
}

}  // namespace kit::folder_walk
