// An advisory lock on a file, held by one process at a time and released when its owner ends,
// however the process ends: the operating system drops it with the process's handles.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>

namespace vesk {

class FileLock {
  public:
    // Creates `path` when it is missing and waits up to `budget` for the lock. Fails with a
    // HookError when the file cannot be opened or the lock stays taken.
    FileLock(const std::filesystem::path& path, std::chrono::milliseconds budget);
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;
    ~FileLock();

    // A file descriptor, or on Windows a HANDLE.
    using Handle = std::intptr_t;

  private:
    Handle handle_;
};

// The platform's part (file_lock_posix.cpp, file_lock_win32.cpp).
namespace lock_file {

// Opens `path`, creating it; fails with a HookError.
FileLock::Handle open(const std::filesystem::path& path);
// Takes the lock if it is free, without waiting.
bool try_lock(FileLock::Handle file);
// Closes the file, which releases the lock.
void close(FileLock::Handle file);

}  // namespace lock_file

}  // namespace vesk
