// Copying a tree of folders and files, at any path length and depth; one body per platform
// (tree_copy_posix.cpp, tree_copy_win32.cpp).
#pragma once

#include <filesystem>
#include <functional>
#include <system_error>
#include <vector>

#include "kit/files/file_kind_error.hpp"

namespace kit {

// An entry of the source tree that no copy of it can be made of without opening it or acting
// as its owner (a socket, a device), or a folder that another mount begins at, which the copy
// never enters: what is mounted there is not the home's.
struct UncopiedEntry {
    std::filesystem::path path;  // relative to the top of the tree
    NotRegularFile kind;         // NotRegularFile::directory for the root of another mount
};

// Copies the folder `from` to `to`, which must not exist yet (its parent must): folders and
// regular files with their permission bits, files with their bytes (a hole stays a hole where
// the file system keeps holes), links as links, never followed, FIFOs made again as FIFOs. An
// entry of any other kind is never opened, and a folder where another mount begins (Linux) is
// never entered (its copy is an empty folder); either is added to `uncopied`. Nothing the copy
// opens is inherited by a child. Any depth goes (on POSIX each step is relative to an open folder,
// so no path grows with the depth; on Windows up to the 32 767 characters of an extended-length
// path). Stops at the first entry it cannot copy and returns why; what was copied until then stays.
//
// `stopped`, when given, is asked before each entry: once it says true the copy stops there with
// std::errc::operation_canceled, so that a copy no longer wanted ends at once, whatever its size.
using CopyStopped = std::function<bool()>;
std::error_code copy_tree(const std::filesystem::path& from, const std::filesystem::path& to,
                          std::vector<UncopiedEntry>& uncopied, const CopyStopped& stopped = {});

}  // namespace kit
