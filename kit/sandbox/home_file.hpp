// Reading back what a hook left in a home.
#pragma once

#include <filesystem>
#include <source_location>
#include <string>

namespace kit {

// The whole content of the regular file `path`. Whatever the hook put there, this returns
// promptly; when it cannot be read (not a regular file, or the system refuses), the case stops
// with the generic unexpected-failure text and a description that names `path`.
std::string read_home_file(const std::filesystem::path& path,
                           std::source_location where = std::source_location::current());

}  // namespace kit
