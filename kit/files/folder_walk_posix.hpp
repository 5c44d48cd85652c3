// The one walk of a folder tree relative to open folders (POSIX), shared by the removal, the
// state and the copy of a tree, each with a visitor of its own. Each step names one entry inside
// a folder this process holds open, so no path grows with the depth and memory grows with it
// only by one short record per level. Here, once for all of them:
//   - a folder is opened without following a link put in its place and without waiting (a FIFO
//     put where a folder was);
//   - the root of another mount is found on the descriptor the walk would go on with, so no entry
//     can be swapped in between, and is never entered;
//   - at most `open_levels` folders on the way down stay open; the way back up from deeper ones is
//     "..", checked against the folder that was left, so a tree moved meanwhile is never walked
//     from somewhere else.
#pragma once

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <array>
#include <cerrno>
#include <cstddef>
#include <cstring>
#include <string>
#include <system_error>
#include <vector>

#include "kit/files/errno_error.hpp"
#include "kit/files/native_files.hpp"
#include "kit/platform/unique_fd.hpp"

namespace kit::folder_walk {

// A folder found in a listing, entered once that listing is done.
struct Subfolder {
    std::string name;     // in its parent; empty for the root of the walk
    std::size_t tag = 0;  // the visitor's own mark for it
};

// What one kind of walk does at each step. The calls come in nesting order: `entered` for a
// folder, then the calls for each of its subfolders, then `left` for it.
class Visitor {
  public:
    // Opens the subfolder of `parent` to be entered, with open_folder() and what this walk does
    // when that fails; an empty descriptor when it is not to be entered.
    virtual UniqueFd open(int parent, const Subfolder& subfolder) = 0;
    // Reads the folder just entered (the root first) and adds the subfolders to enter to
    // `subfolders`, which are entered from the last one added.
    virtual void entered(int folder, const Subfolder& self, std::vector<Subfolder>& subfolders) = 0;
    // The subfolder opened is the root of another mount (`why` empty), or whether it is could not
    // be told (`why`); it is not entered, and it is closed by now.
    virtual void not_entered(int parent, const Subfolder& subfolder, std::error_code why) = 0;
    // Everything below the folder `self` is done; `parent`, its parent, is open again.
    virtual void left(int parent, const Subfolder& self) = 0;

    // Ends the walk after the call under way.
    void stop() { stopped_ = true; }
    bool stopped() const { return stopped_; }

  protected:
    ~Visitor() = default;

  private:
    bool stopped_ = false;
};

// Walks the tree below the open folder `root`, depth first, until it is done or the visitor stops
// it. Returns why the way back up failed, which ends the walk.
std::error_code walk(UniqueFd root, Visitor& visitor, std::size_t open_levels);

// Folders held open on the way down by a walk that can spare descriptors for speed; one that
// runs while other threads may hold all there are keeps to one.
inline constexpr std::size_t kManyOpenLevels = 32;

// Opens `name` in `parent` with `flags`, without touching its access time where this user may (the
// owner, or root): a walk that stamped every file and folder it reads would have the file system
// write each of them out again, which on a journalled disk a later removal then waits for.
int open_quietly(int parent, const char* name, int flags);

// Opens the folder `name` of `parent` (AT_FDCWD and a path for the root) for a walk: never
// through a link, never waiting, never inherited by a child. `quietly` as open_quietly does.
UniqueFd open_folder(int parent, const char* name, bool quietly = false);

// Whether the open folder `child` of the open folder `parent` is the root of another mount.
std::error_code other_mount_root(int parent, int child, bool& other_mount);

// The kind a listing's type of an entry gives.
inline EntryKind kind_of_type(unsigned char type) {
    switch (type) {
        case DT_REG:
            return EntryKind::file;
        case DT_DIR:
            return EntryKind::directory;
        case DT_LNK:
            return EntryKind::link;
        default:
            return EntryKind::other;
    }
}

// Calls on_entry(name, type) with each entry of the open `folder` but "." and "..", in the order
// the file system gives, until it returns false. Reads the folder's own descriptor, which nothing
// else may read meanwhile: a directory stream of its own would cost a descriptor and calls. A
// type the file system does not give is asked of the entry itself (DT_UNKNOWN when that fails).
// Returns why the listing failed.
template <class OnEntry>
std::error_code read_entries(int folder, OnEntry&& on_entry) {
    alignas(dirent64) std::array<char, 32768> buffer;
    for (;;) {
        const ssize_t got = getdents64(folder, buffer.data(), buffer.size());
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got <= 0) {
            return got == 0 ? std::error_code() : errno_error();
        }
        for (std::size_t at = 0; at < static_cast<std::size_t>(got);) {
            const auto* found = reinterpret_cast<const dirent64*>(buffer.data() + at);
            at += found->d_reclen;
            const char* name = found->d_name;
            if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) {
                continue;
            }
            unsigned char type = found->d_type;
            struct stat info;
            if (type == DT_UNKNOWN && fstatat(folder, name, &info, AT_SYMLINK_NOFOLLOW) == 0) {
                type = IFTODT(info.st_mode);
            }
            if (!on_entry(name, type)) {
                return {};
            }
        }
    }
}

}  // namespace kit::folder_walk
