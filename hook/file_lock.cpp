#include "hook/file_lock.hpp"

#include <thread>

#include "hook/native_path.hpp"

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>
#endif

namespace vesk {
namespace {

using Clock = std::chrono::steady_clock;

// Short at first, so that an uncontended wait ends quickly, then no busier than needed.
std::chrono::milliseconds pause_after(int attempt) {
    return std::chrono::milliseconds(attempt < 10 ? 1 : attempt < 30 ? 5 : 20);
}

// The platform's part: open (creating) the file, try the lock once, let go of the file.
#ifdef _WIN32

std::optional<void*> open_lock_file(const std::filesystem::path& path) {
    const HANDLE file = CreateFileW(native_path(path).c_str(), GENERIC_READ | GENERIC_WRITE,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                    OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        return std::nullopt;
    }
    return file;
}

bool try_lock(void* file) {
    OVERLAPPED start{};
    return LockFileEx(file, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &start);
}

void close_lock_file(void* file) {
    CloseHandle(file);  // also releases the lock
}

#else

std::optional<int> open_lock_file(const std::filesystem::path& path) {
    const int file = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (file < 0) {
        return std::nullopt;
    }
    return file;
}

bool try_lock(int file) {
    return ::flock(file, LOCK_EX | LOCK_NB) == 0;
}

void close_lock_file(int file) {
    ::close(file);  // also releases the lock
}

#endif

}  // namespace

std::optional<FileLock> FileLock::acquire(const std::filesystem::path& path,
                                          std::chrono::milliseconds budget) {
    const auto file = open_lock_file(path);
    if (!file) {
        return std::nullopt;
    }
    FileLock lock(*file);
    const auto deadline = Clock::now() + budget;
    for (int attempt = 0;; ++attempt) {
        if (try_lock(*file)) {
            return lock;
        }
        if (Clock::now() >= deadline) {
            return std::nullopt;
        }
        std::this_thread::sleep_for(pause_after(attempt));
    }
}

FileLock::~FileLock() {
    if (owned_) {
        close_lock_file(handle_);
    }
}

FileLock::FileLock(FileLock&& other) noexcept : handle_(other.handle_), owned_(other.owned_) {
    other.owned_ = false;
}

}  // namespace vesk
