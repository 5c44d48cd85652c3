// The floor of a run's copy: the same tree copied with bare system calls, no error texts, no
// long-path forms.
#pragma once

#include <filesystem>
#include <string_view>
#include <system_error>

namespace bench {

// mkdir `to`, then for each entry of `from` (readdir): a directory copied the same way, a file
// with open, copy_file_range and close, a link with readlink and symlink.
std::error_code bare_copy_tree(const std::filesystem::path& from, const std::filesystem::path& to);

}  // namespace bench
