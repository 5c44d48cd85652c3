#include "kit/platform/unique_fd.hpp"

#include <unistd.h>

namespace kit {

void UniqueFd::reset() {
    if (fd_ >= 0) {
        ::close(fd_);  // never retried: on Linux the descriptor is gone even on EINTR
        fd_ = -1;
    }
}

}  // namespace kit
