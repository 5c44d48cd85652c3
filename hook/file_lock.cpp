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

}  // namespace

#ifdef _WIN32

std::optional<FileLock> FileLock::acquire(const std::filesystem::path& path,
                                          std::chrono::milliseconds budget) {
    const HANDLE file = CreateFileW(native_path(path).c_str(), GENERIC_READ | GENERIC_WRITE,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                    OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        return std::nullopt;
    }
    FileLock lock(file);
    const auto deadline = Clock::now() + budget;
    for (int attempt = 0;; ++attempt) {
        OVERLAPPED start{};
        if (LockFileEx(file, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0,
                       &start)) {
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
        CloseHandle(handle_);  // also releases the lock
    }
}

#else

std::optional<FileLock> FileLock::acquire(const std::filesystem::path& path,
                                          std::chrono::milliseconds budget) {
    const int file = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (file < 0) {
        return std::nullopt;
    }
    FileLock lock(file);
    const auto deadline = Clock::now() + budget;
    for (int attempt = 0;; ++attempt) {
        if (::flock(file, LOCK_EX | LOCK_NB) == 0) {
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
        ::close(handle_);  // also releases the lock
    }
}

#endif

FileLock::FileLock(FileLock&& other) noexcept : handle_(other.handle_), owned_(other.owned_) {
    other.owned_ = false;
}

}  // namespace vesk
