#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>

#include "kit/platform/errno_code.hpp"
#include "kit/platform/standard_streams.hpp"

namespace kit {

std::error_code prepare_standard_streams() {
    for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
        if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) {
            continue;
        }
        // The lowest free number, which is `fd` while the lower ones are open; dup2 if not.
        const int opened = ::open("/dev/null", O_RDONLY);
        if (opened < 0) {
            return errno_code();
        }
        if (opened != fd) {
            const bool moved = ::dup2(opened, fd) == fd;
            const std::error_code error = moved ? std::error_code{} : errno_code();
            ::close(opened);
            if (error) {
                return error;
            }
        }
    }
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    if (::sigaction(SIGPIPE, &ignore, nullptr) != 0) {
        return errno_code();
    }
    return {};
}

std::error_code close_standard_output() {
    std::error_code error;
    if (std::fflush(stdout) != 0) {
        error = errno_code();
    }
    if (std::fclose(stdout) != 0 && !error) {
        error = errno_code();
    }
    return error;
}

}  // namespace kit
