// Why the system's temporary directory, where every home is made, cannot be had: the stop
// message names where it was looked for, as each platform looks.
#pragma once

#include <string>
#include <string_view>
#include <system_error>

namespace kit {

// The stop message for `error`, met while finding the temporary directory (one per platform).
std::string unusable_temporary_directory(std::error_code error);

// "the temporary directory `place`: why", or without the place when it is not known.
std::string temporary_directory_failure(std::string_view place, const std::error_code& error);

}  // namespace kit
