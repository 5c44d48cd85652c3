// The error of a failed POSIX call of the file layer, for every POSIX body of kit/files.
#pragma once

#include <cerrno>
#include <system_error>

#include "kit/platform/errno_code.hpp"

namespace kit {

// errno as an error code; EIO for a call that failed without saying why, so that a failure
// never reads as success.
inline std::error_code errno_error() {
    return errno_code(errno != 0 ? errno : EIO);
}

}  // namespace kit
