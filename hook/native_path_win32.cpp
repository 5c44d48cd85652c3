#include <sqlite3.h>

#include <algorithm>
#include <string>
#include <string_view>
#include <system_error>

#include "hook/native_path.hpp"
#include "hook/utf8_text.hpp"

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

DatabaseName::DatabaseName(const fs::path& file)
    : file_(file), text_(path_to_utf8(native_path(file))) {}

DatabaseName::~DatabaseName() = default;

std::string DatabaseName::length_cause() const {
    // What the layer takes less its journal's suffix, which SQLite adds: 65526 bytes of UTF-8,
    // which a path of 32767 UTF-16 characters, all the system takes, can pass.
    const sqlite3_vfs* layer = sqlite3_vfs_find(native_path_vfs());
    if (layer == nullptr) {
        return {};
    }
    const std::size_t longest =
        static_cast<std::size_t>(layer->mxPathname) - std::string_view("-journal").size();
    if (text_.size() <= longest) {
        return {};
    }
    return "its path is " + std::to_string(text_.size()) + " bytes in UTF-8, more than the " +
           std::to_string(longest) + " that SQLite's file layer takes";
}

}  // namespace vesk
