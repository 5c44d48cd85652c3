#include "hook/network_drive.hpp"

#include <string>

#include "hook/native_path.hpp"

#ifdef _WIN32
#include <windows.h>
#elif defined(__linux__)
#include <sys/vfs.h>
#endif

namespace vesk {

#ifdef _WIN32

bool is_on_network_drive(const std::filesystem::path& folder) {
    const std::wstring path = native_path(folder).native();
    if (path.starts_with(L"\\\\?\\UNC\\")) {  // native_path() makes every UNC path so
        return true;
    }
    // native_path() gives every absolute local path as "\\?\X:\..."; the drive's root is
    // "X:\". A volume mounted into a folder of a drive counts as that drive.
    if (path.size() < 7 || path[5] != L':') {
        return true;
    }
    const std::wstring root = path.substr(4, 3);
    const UINT type = GetDriveTypeW(root.c_str());
    return type == DRIVE_REMOTE || type == DRIVE_UNKNOWN || type == DRIVE_NO_ROOT_DIR;
}

#elif defined(__linux__)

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

#else

bool is_on_network_drive(const std::filesystem::path&) {
    return false;
}

#endif

}  // namespace vesk
