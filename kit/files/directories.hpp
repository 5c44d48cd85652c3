// Making and removing directories, at any path length.
#pragma once

#include <filesystem>
#include <system_error>

namespace kit {

// Creates `path` and every missing parent; an existing directory is not an error.
std::error_code make_directories(const std::filesystem::path& path);

// Creates `path` only if no entry of that name exists; `created` says whether it did.
std::error_code make_new_directory(const std::filesystem::path& path, bool& created);

// Removes the directory `path` with everything below it; links inside are removed, never
// followed. The tree is the caller's own: a folder that its owner may not read, write or enter
// gets those rights back first. Any depth goes (on POSIX each step is relative to an open
// folder, so no path grows with the depth; on Windows up to the 32 767 characters of an
// extended-length path). Goes on past an entry it cannot remove, so that as much as possible
// goes, and returns the first failure. A missing `path` is nothing to remove.
std::error_code remove_tree(const std::filesystem::path& path);

}  // namespace kit
