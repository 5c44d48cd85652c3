// The environment block of a Windows child, as pure text: the inherited entries with variables set
// over them, each "NAME=value" ended by a NUL, the block by one more. No system call here, so the
// rules are tested on every platform; only the comparison of names comes from outside, since
// Windows compares them through its own case table.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "kit/process/environment_merge.hpp"

namespace kit {

struct WideEnvVar {
    std::wstring name;
    std::wstring value;
};

// Whether two variable names name the same variable.
using SameVariableName = bool (*)(std::wstring_view, std::wstring_view);

// The entries of a block as GetEnvironmentStringsW gives it: NUL-terminated entries up to an
// empty one.
std::vector<std::wstring> environment_entries(const wchar_t* block);

// `inherited` with each of `extra` set over it (environment_with): an entry of the same name, in
// any case, is dropped and the variable appended as given, so an inherited "Home" is replaced by
// "HOME", never kept beside it.
std::wstring windows_environment_block(std::vector<std::wstring> inherited,
                                       const std::vector<WideEnvVar>& extra,
                                       SameVariableName same_name);

}  // namespace kit
