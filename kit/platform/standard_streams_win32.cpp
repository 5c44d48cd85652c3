// A console program started without a standard handle (GetStdHandle gives null or
// INVALID_HANDLE_VALUE) has C runtime descriptors 0 to 2 that lead nowhere; they are put on NUL,
// and the standard handle is set to the same, as on POSIX.
#include <fcntl.h>
#include <io.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>

#include "kit/platform/standard_streams.hpp"
#include "kit/platform/win32_api.hpp"
#include "kit/platform/win32_error.hpp"

namespace kit {
namespace {

bool usable(HANDLE handle) {
    return handle != nullptr && handle != INVALID_HANDLE_VALUE;
}

std::error_code crt_error(int value = errno) {
    return {value, std::generic_category()};
}

}  // namespace

std::error_code prepare_standard_streams() {
    constexpr DWORD kStandardHandles[] = {STD_INPUT_HANDLE, STD_OUTPUT_HANDLE, STD_ERROR_HANDLE};
    for (int fd = 0; fd <= 2; ++fd) {
        // The C runtime gives -2 for a descriptor it set up without a handle.
        const std::intptr_t crt_handle = _get_osfhandle(fd);
        if (crt_handle == -1 || crt_handle == -2) {
            const int opened = _open("NUL", _O_RDONLY | _O_BINARY);
            if (opened < 0) {
                return crt_error();
            }
            if (opened != fd) {
                const bool moved = _dup2(opened, fd) == 0;
                const std::error_code error = moved ? std::error_code{} : crt_error();
                _close(opened);
                if (error) {
                    return error;
                }
            }
        }
        const DWORD which = kStandardHandles[fd];
        if (!usable(GetStdHandle(which)) &&
            !SetStdHandle(which, reinterpret_cast<HANDLE>(_get_osfhandle(fd)))) {
            return last_win32_error();
        }
    }
    return {};
}

std::error_code close_standard_output() {
    std::error_code error;
    if (std::fflush(stdout) != 0) {
        error = crt_error();
    }
    if (std::fclose(stdout) != 0 && !error) {
        error = crt_error();
    }
    return error;
}

}  // namespace kit
