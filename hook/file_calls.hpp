// The file calls whose form differs between POSIX and Windows, under files.cpp
// (file_calls_posix.cpp, file_calls_win32.cpp).
#pragma once

#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <system_error>

namespace vesk {

struct FileCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

enum class FileMode { read, write, append };

// Opens `path` in binary mode; empty, with errno set, when it cannot.
File open_file(const std::filesystem::path& path, FileMode mode);

// Runs `attempt` and returns what it returned. Windows refuses to remove or replace a file while
// another process has it open, as a concurrent hook does for a moment while it reads the session
// cache or creates a marker, and to open a file while another process is removing it: there such
// a refusal is retried for up to a second before it counts.
std::error_code retry_while_in_use(const std::function<std::error_code()>& attempt);

}  // namespace vesk
