// Whole-file reads and writes, atomic replacement and the perch's marker files. Every failure is
// a HookError that names the path and gives the system's reason.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace vesk {

// All bytes of `path`.
std::string read_whole_file(const std::filesystem::path& path);

// Replaces `path` with `bytes` so that a reader sees the old content or the new, never a part:
// the bytes go to a uniquely named temporary file beside it, which is then renamed over it.
void replace_file_atomically(const std::filesystem::path& path, std::string_view bytes);

// Creates the empty marker file `path`, leaving it as it is when it exists.
void create_marker(const std::filesystem::path& path);

// Removes the marker file `path`; a marker that is already gone is no error.
void remove_marker(const std::filesystem::path& path);

struct FolderEntry {
    std::string name;  // UTF-8
    bool is_folder = false;
};

// The entries of `folder`, without "." and "..", at any path length (files_posix.cpp,
// files_win32.cpp).
std::vector<FolderEntry> list_folder(const std::filesystem::path& folder);

// True when `path` is a folder; any failure to tell counts as no.
bool is_folder(const std::filesystem::path& path);

// Whether `path` exists.
bool file_exists(const std::filesystem::path& path);

// Removes the temporary files that replace_file_atomically(path, ...) calls of killed runs left
// beside `path`, as far as it can. Only for a caller that keeps every other writer of `path` out
// meanwhile.
void remove_leftover_temporaries(const std::filesystem::path& path);

}  // namespace vesk
