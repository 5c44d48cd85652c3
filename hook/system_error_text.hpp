// Descriptions of the operating system's errors in its own words, for the hook's messages.
#pragma once

#include <string>
#include <system_error>

namespace vesk {

// What `error` means, on one line. On Windows a system_category code is described by the system
// (FormatMessage): libstdc++ on MinGW calls most Win32 errors "Unknown error".
std::string system_error_text(const std::error_code& error);

}  // namespace vesk
