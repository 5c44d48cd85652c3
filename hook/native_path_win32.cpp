#include <algorithm>
#include <string>
#include <system_error>

#include "hook/native_path.hpp"

namespace vesk {
namespace fs = std::filesystem;

fs::path native_path(const fs::path& path) {
    const std::wstring& text = path.native();
    if (text.starts_with(L"\\\\?\\") || text.starts_with(L"\\\\.\\")) {
        return path;
    }
    std::error_code error;
    const fs::path absolute = fs::absolute(path, error);
    if (error) {
        return path;
    }
    // Extended-length paths are taken literally: no "/", no "." or "..".
    std::wstring full = absolute.lexically_normal().native();
    std::replace(full.begin(), full.end(), L'/', L'\\');
    if (full.starts_with(L"\\\\")) {
        return fs::path(L"\\\\?\\UNC\\" + full.substr(2));
    }
    if (full.size() >= 3 && full[1] == L':' && full[2] == L'\\') {
        return fs::path(L"\\\\?\\" + full);
    }
    return path;
}

const char* native_path_vfs() {
    // SQLite's Windows file layer that takes paths of any length, in the "\\?\" form.
    return "win32-longpath";
}

}  // namespace vesk
