// Errors for an entry that is there but is not the regular file a read or write wanted.
#pragma once

#include <filesystem>
#include <string>
#include <system_error>

namespace kit {

// What the entry is instead of a regular file.
enum class NotRegularFile { directory = 1, fifo, socket, character_device, block_device, other };

const std::error_category& not_regular_file_category();

std::error_code not_regular_file_error(NotRegularFile kind);

// A description that names `path`: "<path> is a FIFO, not a regular file" for the errors above,
// "<path>: <the error's description>" for any other.
std::string describe_file_error(const std::filesystem::path& path, std::error_code error);

}  // namespace kit
