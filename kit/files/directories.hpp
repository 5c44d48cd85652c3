// Making directories, at any path length (removing them: tree_removal.hpp).
#pragma once

#include <filesystem>
#include <system_error>

namespace kit {

// Creates `path` and every missing parent; an existing directory is not an error.
std::error_code make_directories(const std::filesystem::path& path);

// Creates `path` only if no entry of that name exists; `created` says whether it did.
std::error_code make_new_directory(const std::filesystem::path& path, bool& created);

}  // namespace kit
