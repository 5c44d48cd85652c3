// Whole-file reads and writes and the existence test, at any path length, reporting the
// platform's errors.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

namespace kit {

// A path exists when the file system can report its attributes, links followed. Any failure to
// do so counts as absence.
bool path_exists(const std::filesystem::path& path);

// Creates `path` or replaces all of its content with `bytes`. Neither call waits on what a hook
// may have put at `path`: an entry that is not a regular file is refused with an error of
// `not_regular_file_category` (see describe_file_error). Their files are never inherited.
std::error_code write_file(const std::filesystem::path& path, std::string_view bytes);

// Reads all of `path` into `bytes`.
std::error_code read_file(const std::filesystem::path& path, std::string& bytes);

}  // namespace kit
