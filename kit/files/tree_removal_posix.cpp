// Removal as a walk relative to open folders (folder_walk_posix.hpp), with one folder open at a
// time, since the removal runs while the runs of other threads may hold many descriptors. A
// folder goes once the walk leaves it; the root of another mount is found before anything in it
// is touched, and stays.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "kit/files/errno_error.hpp"
#include "kit/files/folder_walk_posix.hpp"
#include "kit/files/mount_boundary.hpp"
#include "kit/files/tree_removal.hpp"

namespace kit {
namespace fs = std::filesystem;
namespace {

using folder_walk::Subfolder;

void keep_first(std::error_code& first, std::error_code error) {
    if (error && !first) {
        first = error;
    }
}

constexpr std::string_view kMountRootReason =
    "the root of another mount; nothing below it was touched, and the folders above it stay";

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

// The tree is ours: a folder its owner cannot read, write or enter gets those rights back.
void restore_owner_access(int folder) {
    struct stat info;
    if (fstat(folder, &info) == 0 && (info.st_mode & S_IRWXU) != S_IRWXU) {
        fchmod(folder, (info.st_mode & 07777) | S_IRWXU);
    }
}

class TreeRemoval final : public folder_walk::Visitor {
  public:
    TreeRemoval(const fs::path& top, const LeftEntryHandler& on_left)
        : top_(top), on_left_(on_left) {}

    // Opens the folder `name` of `parent`, giving its owner back the right to open it when that is
    // what stops it. Empty when it is not to be entered: an entry that is no folder after all (a
    // link put in its place) is removed as it is, and the root of another mount is left as it is,
    // its rights too.
    UniqueFd open(int parent, const Subfolder& subfolder) override {
        const std::string& name = subfolder.name;
        UniqueFd folder = folder_walk::open_folder(parent, name.c_str());
        if (!folder && errno == EACCES) {
            const Boundary boundary = boundary_of(parent, name, first_);
            if (boundary == Boundary::other_mount) {
                leave(name);
                return {};
            }
            struct stat info;
            if (boundary == Boundary::same_mount &&
                fstatat(parent, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 &&
                S_ISDIR(info.st_mode) &&
                fchmodat(parent, name.c_str(), (info.st_mode & 07777) | S_IRWXU, 0) == 0) {
                folder = folder_walk::open_folder(parent, name.c_str());
            } else {
                errno = EACCES;
            }
        }
        if (folder) {
            return folder;
        }
        if (errno == ENOTDIR || errno == ELOOP) {
            remove_other(parent, name);
            return {};
        }
        keep_first(first_, errno_error());
        // It may still go if it is empty; a mount's root never goes, it is busy.
        unlinkat(parent, name.c_str(), AT_REMOVEDIR);
        return {};
    }

    // Removes every entry of the folder but its folders, which are entered next. The names are
    // read whole first: removing while reading would leave the reading position undefined.
    void entered(int folder, const Subfolder& self, std::vector<Subfolder>& subfolders) override {
        restore_owner_access(folder);
        levels_.push_back({self.name, false});
        std::vector<std::string> others;
        keep_first(first_,
                   folder_walk::read_entries(folder, [&](const char* name, unsigned char type) {
                       if (type == DT_DIR) {
                           subfolders.push_back({name});
                       } else {
                           others.emplace_back(name);
                       }
                       return true;
                   }));
        for (const std::string& name : others) {
            // Removing a link removes the link, never its target.
            if (unlinkat(folder, name.c_str(), 0) == 0) {
                continue;
            }
            if (errno == EISDIR) {
                subfolders.push_back({name});  // it became a folder since it was listed
            } else if (errno == EBUSY &&
                       boundary_of(folder, name, first_) == Boundary::other_mount) {
                leave(name);  // a file mounted over this one
            } else {
                keep_first(first_, errno_error());
            }
        }
    }

    void not_entered(int parent, const Subfolder& subfolder, std::error_code why) override {
        if (!why) {
            leave(subfolder.name);
            return;
        }
        keep_first(first_, why);
        unlinkat(parent, subfolder.name.c_str(), AT_REMOVEDIR);  // goes only if empty, as above
    }

    void left(int parent, const Subfolder& self) override {
        const bool keeps_entry = levels_.back().keeps_entry;
        levels_.pop_back();
        if (keeps_entry) {
            levels_.back().keeps_entry = true;
        } else if (unlinkat(parent, self.name.c_str(), AT_REMOVEDIR) != 0) {
            keep_first(first_, errno_error());
        }
    }

    // Whether something below the top was left in place, so that the top stays too.
    bool keeps_top() const { return !levels_.empty() && levels_.front().keeps_entry; }
    std::error_code& first() { return first_; }

    // Leaves the entry `name` of the current folder (the top itself before it is entered) in
    // place and says so.
    void leave(const std::string& name) {
        fs::path path = top_;
        if (!levels_.empty()) {
            for (std::size_t level = 1; level < levels_.size(); ++level) {
                path /= levels_[level].name;
            }
            path /= name;
            levels_.back().keeps_entry = true;
        }
        if (on_left_) {
            on_left_(path, kMountRootReason);
        }
    }

  private:
    // Removes the entry `name` of `folder` that is no folder, unless another mount begins there.
    void remove_other(int folder, const std::string& name) {
        if (unlinkat(folder, name.c_str(), 0) == 0) {
            return;
        }
        if (errno == EBUSY && boundary_of(folder, name, first_) == Boundary::other_mount) {
            leave(name);
        } else {
            keep_first(first_, errno_error());
        }
    }

    // One folder on the way down: its name in its parent, and whether it stays.
    struct Level {
        std::string name;
        bool keeps_entry;  // something below was left in place, so this folder stays too
    };

    const fs::path& top_;
    const LeftEntryHandler& on_left_;
    std::vector<Level> levels_;
    std::error_code first_;
};

// The folder that holds `path`, to tell whether `path` is a mount's root.
fs::path parent_of(const fs::path& path) {
    const fs::path parent = path.parent_path();
    return parent.empty() ? fs::path(".") : parent;
}

std::error_code remove_folder_tree(const fs::path& given, const LeftEntryHandler& on_left) {
    const fs::path path = given.has_filename() ? given : given.parent_path();
    TreeRemoval removal(path, on_left);
    std::error_code& first = removal.first();
    UniqueFd top;
    {
        // The folder above is the caller's to name, through links too (a temporary folder may be
        // one).
        const UniqueFd above(
            ::open(parent_of(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NONBLOCK));
        if (!above) {
            return errno_error();
        }
        const std::string top_name = path.filename().string();
        const Boundary boundary = boundary_of(above.get(), top_name, first);
        if (boundary == Boundary::other_mount) {
            removal.leave(top_name);
        }
        if (boundary != Boundary::same_mount) {
            return first;
        }
        top = removal.open(above.get(), {top_name});
        bool other_mount = false;
        if (top) {
            const std::error_code error =
                folder_walk::other_mount_root(above.get(), top.get(), other_mount);
            keep_first(first, error);
            if (error || other_mount) {
                if (other_mount) {
                    removal.leave(top_name);
                }
                return first;
            }
        }
    }
    if (!top) {
        return first;
    }
    if (const std::error_code error = folder_walk::walk(std::move(top), removal, 1)) {
        keep_first(first, error);
        return first;
    }
    if (!removal.keeps_top() && rmdir(path.c_str()) != 0) {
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
