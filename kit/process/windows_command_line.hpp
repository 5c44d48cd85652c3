// The command line of a Windows child, as pure text: CreateProcessW takes one string, which the
// child's runtime splits into arguments again. No system call here, so the rules are tested on
// every platform.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace kit {

// Appends `arg` quoted so that CommandLineToArgvW and the C runtime's argv parser give it back
// unchanged.
void append_quoted_argument(std::wstring& line, std::wstring_view arg);

// The whole line: the program in quotation marks, then each argument quoted, one space apart.
std::wstring windows_command_line(std::wstring_view program, const std::vector<std::wstring>& args);

}  // namespace kit
