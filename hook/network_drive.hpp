// Whether a folder lies on a network file system, where SQLite's write-ahead log cannot work:
// its index is shared memory, which only processes of one machine can share.
#pragma once

#include <filesystem>

namespace vesk {

// True when `folder` is on a network drive (Windows: a UNC path or a remote drive; Linux: NFS,
// SMB/CIFS, 9P, FUSE and the like). Any doubt, such as a folder the system cannot examine,
// counts as a network drive: the rollback journal works everywhere, only slower.
bool is_on_network_drive(const std::filesystem::path& folder);

}  // namespace vesk
