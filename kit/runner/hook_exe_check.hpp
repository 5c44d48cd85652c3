// What the check program says about its hook executable before the first case: the one line that
// names it, and why it cannot be started when that shows on disk.
#pragma once

#include <filesystem>
#include <string>

namespace kit {

// Why the hook executable at `path` cannot be started, in a few words ("does not exist", "is a
// directory", "is not executable"); empty when nothing on disk stands in the way.
std::string hook_exe_problem(const std::filesystem::path& path);

// "hook executable: PATH", followed by "(PROBLEM)" when hook_exe_problem finds one; no newline.
std::string hook_exe_line(const std::filesystem::path& path);

// Prints hook_exe_line for `path` on standard output, unless the command line only lists the
// cases (--gtest_list_tests, which CTest reads).
void announce_hook_exe(const std::filesystem::path& path);

}  // namespace kit
