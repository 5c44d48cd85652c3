#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>

#include "kit/platform/pidfd.hpp"

namespace kit {

// glibc 2.36 declares pidfd_open without C linkage, so it cannot be called from C++ by name.
UniqueFd open_pidfd(pid_t pid) {
#ifdef SYS_pidfd_open
    return UniqueFd(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));
#else
    (void)pid;
    errno = ENOSYS;
    return UniqueFd();
#endif
}

}  // namespace kit
