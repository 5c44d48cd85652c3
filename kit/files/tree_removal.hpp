// Removing a tree of folders and files, at any path length and depth; one body per platform
// (tree_removal_posix.cpp, tree_removal_win32.cpp).
#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <system_error>

namespace kit {

// Removes the directory `path` with everything below it; links inside are removed, never
// followed. The tree is the caller's own: a folder that its owner may not read, write or enter
// gets those rights back first. Any depth goes (on POSIX each step is relative to an open
// folder, so no path grows with the depth; on Windows up to the 32 767 characters of an
// extended-length path). Goes on past an entry it cannot remove, so that as much as possible
// goes, and returns the first failure. A missing `path` is nothing to remove.
//
// The root of another mount (on Linux a bind mount too, which shares the device number of its
// surroundings) is neither descended into nor removed: what it shows belongs to somewhere else.
// It stays, with the folders above it, and `on_left` gets its path and why; that is no failure.
// On Windows a junction or a volume mount point is a link and goes as one.
using LeftEntryHandler =
    std::function<void(const std::filesystem::path& path, std::string_view why)>;
std::error_code remove_tree(const std::filesystem::path& path, const LeftEntryHandler& on_left);

// The same with one line on standard error for each entry left, so that whoever runs the program
// learns what was not removed and why.
std::error_code remove_tree(const std::filesystem::path& path);

// The line remove_tree(path) writes for an entry left, without its line end.
std::string left_entry_line(const std::filesystem::path& path, std::string_view why);

}  // namespace kit
