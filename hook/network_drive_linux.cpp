#include <sys/vfs.h>

#include "hook/network_drive.hpp"

namespace vesk {

bool is_on_network_drive(const std::filesystem::path& folder) {
    struct statfs about {};
    if (::statfs(folder.c_str(), &about) != 0) {
        return true;
    }
    switch (static_cast<unsigned long>(about.f_type)) {
        case 0x6969UL:      // NFS
        case 0x517BUL:      // SMB
        case 0xFF534D42UL:  // CIFS
        case 0xFE534D42UL:  // SMB2
        case 0x01021997UL:  // 9P, as WSL mounts Windows drives
        case 0x65735546UL:  // FUSE (sshfs and others)
        case 0x00C36400UL:  // Ceph
        case 0x5346414FUL:  // AFS
        case 0x73757245UL:  // Coda
        case 0x47504653UL:  // GPFS
        case 0x0BD00BD0UL:  // Lustre
            return true;
        default:
            return false;
    }
}

}  // namespace vesk
