// Telling where another mount begins, for walks that must never cross one (Linux). A bind mount
// of a folder from the same file system has the same device number as its surroundings, so the
// device alone cannot tell; the kernel's mount attributes and mount ids can.
//
// On Windows the same boundaries are reparse points (junctions, volume mount points), which
// `entry_kind` (native_files.hpp) already reports as links.
#pragma once

#include <system_error>

namespace kit {

// Whether the entry `name` in the folder open as descriptor `dir` is the root of another mount
// than that folder's. The entry is not followed when it is a link, and an automount point is not
// triggered. Sets `other_mount` only when no error is returned.
std::error_code is_other_mount_root(int dir, const char* name, bool& other_mount);

// The same for an entry already open as descriptor `entry` (any open mode, O_PATH too), whose
// parent folder is open as `dir`: checking the descriptor that a walk goes on with leaves no
// moment in which the entry could be swapped for another.
std::error_code is_other_mount_root(int dir, int entry, bool& other_mount);

// Where the answer comes from, best first. Each kernel gives some of these; the functions above
// take the best one it gives, and a device number that differs counts as another mount whatever
// the evidence says.
enum class MountEvidence {
    root_attribute,   // statx's STATX_ATTR_MOUNT_ROOT on the entry
    mount_id,         // statx's STATX_MNT_ID of the entry and of the folder
    fdinfo_mount_id,  // the "mnt_id:" lines of /proc/self/fdinfo for both descriptors
};

// The answer from `evidence` alone; `std::errc::not_supported` when this system does not give
// it. Lets each kind of evidence be checked on a system that has a better one.
std::error_code is_other_mount_root_by(MountEvidence evidence, int dir, int entry,
                                       bool& other_mount);

}  // namespace kit
