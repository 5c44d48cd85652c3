// Windows error codes that describe themselves with the system's own message text.
#pragma once

#include <system_error>

namespace kit {

// libstdc++'s system_category on MinGW describes Windows errors from a short table of its own and
// calls most of them "Unknown error code"; this one gives the system's message text, on one line.
// Comparisons with std::errc work as for system_category.
const std::error_category& win32_category();

std::error_code win32_error(unsigned long code);

// The calling thread's GetLastError() as an error code.
std::error_code last_win32_error();

}  // namespace kit
