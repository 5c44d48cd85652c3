// Removing a tree of folders and files, at any path length and depth; one body per platform
// (tree_removal_posix.cpp, tree_removal_win32.cpp).
#pragma once

#include <filesystem>
#include <system_error>

namespace kit {

// Removes the directory `path` with everything below it; links inside are removed, never
// followed. The tree is the caller's own: a folder that its owner may not read, write or enter
// gets those rights back first. Any depth goes (on POSIX each step is relative to an open
// folder, so no path grows with the depth; on Windows up to the 32 767 characters of an
// extended-length path). Goes on past an entry it cannot remove, so that as much as possible
// goes, and returns the first failure. A missing `path` is nothing to remove.
std::error_code remove_tree(const std::filesystem::path& path);

}  // namespace kit
