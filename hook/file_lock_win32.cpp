#include <windows.h>

#include <system_error>

#include "hook/file_lock.hpp"
#include "hook/hook_error.hpp"
#include "hook/native_path.hpp"
#include "hook/system_error_text.hpp"
#include "hook/utf8_text.hpp"

namespace vesk::lock_file {
namespace {

HANDLE as_handle(FileLock::Handle file) {
    return reinterpret_cast<HANDLE>(file);
}

}  // namespace

FileLock::Handle open(const std::filesystem::path& path) {
    const HANDLE file = CreateFileW(native_path(path).c_str(), GENERIC_READ | GENERIC_WRITE,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                    OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        const std::error_code error(static_cast<int>(GetLastError()), std::system_category());
        fail("cannot open the lock file " + quote(path_to_utf8(path)) + ": " +
             system_error_text(error));
    }
    return reinterpret_cast<FileLock::Handle>(file);
}

bool try_lock(FileLock::Handle file) {
    OVERLAPPED start{};
    return LockFileEx(as_handle(file), LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0,
                      &start);
}

void close(FileLock::Handle file) {
    CloseHandle(as_handle(file));
}

}  // namespace vesk::lock_file
