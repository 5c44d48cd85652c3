// The environment block a Windows child starts with: this process's environment with the
// request's variables set over it.
#pragma once

#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "kit/process/child_process.hpp"

namespace kit::win32 {

// Windows compares variable names without regard to case, through its own case table.
bool same_variable_name(std::wstring_view a, std::wstring_view b);

// The inherited environment with `extra` set over it in the order given, as a Unicode
// environment block; a name or value that is not UTF-8 is an error.
std::error_code child_environment(const std::vector<EnvVar>& extra, std::wstring& block);

}  // namespace kit::win32
