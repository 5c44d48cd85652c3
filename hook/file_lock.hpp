// An advisory lock on a file, held by one process at a time and released when its owner ends,
// however the process ends: the operating system drops it with the process's handles.
#pragma once

#include <chrono>
#include <filesystem>
#include <optional>

namespace vesk {

class FileLock {
  public:
    // Creates `path` when it is missing and waits up to `budget` for the lock. Nothing when the
    // file cannot be opened or the lock stays taken.
    static std::optional<FileLock> acquire(const std::filesystem::path& path,
                                           std::chrono::milliseconds budget);

    FileLock(FileLock&& other) noexcept;
    FileLock& operator=(FileLock&&) = delete;
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;
    ~FileLock();

  private:
#ifdef _WIN32
    using Handle = void*;
#else
    using Handle = int;
#endif
    explicit FileLock(Handle handle) : handle_(handle) {}
    Handle handle_;
    bool owned_ = true;
};

}  // namespace vesk
