// The form of a path that the operating system's file calls take at any length.
#pragma once

#include <filesystem>

namespace vesk {

// On Windows, `path` as an extended-length path ("\\?\C:\..." or "\\?\UNC\server\share\..."),
// made absolute and normalised, so that the classic limit of 260 characters does not apply. A
// path that is already in that form, or cannot be made absolute, is returned as it is. Elsewhere
// `path` itself. Only file calls get this form; messages show the path as the host gave it.
std::filesystem::path native_path(const std::filesystem::path& path);

// The SQLite file layer ("VFS") that opens native_path()'s forms; nullptr for the default.
const char* native_path_vfs();

}  // namespace vesk
