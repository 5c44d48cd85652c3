// A failed POSIX call's errno as an error code, with the system's message text.
#pragma once

#include <cerrno>
#include <system_error>

namespace kit {

inline std::error_code errno_code(int value = errno) {
    return {value, std::system_category()};
}

}  // namespace kit
