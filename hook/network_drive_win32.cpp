#include <windows.h>

#include <string>

#include "hook/native_path.hpp"
#include "hook/network_drive.hpp"

namespace vesk {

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

}  // namespace vesk
