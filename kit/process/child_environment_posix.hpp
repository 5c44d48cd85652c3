// The environment a POSIX child starts with: this process's environment with the request's
// variables set over it, names compared byte for byte.
#pragma once

#include <string>
#include <vector>

#include "kit/process/child_process.hpp"

namespace kit {

// The inherited environment with `extra` set over it in the order given, as "NAME=value" entries.
std::vector<std::string> child_environment(const std::vector<EnvVar>& extra);

}  // namespace kit
