// GoogleTest's own flags, told apart from misspellings before GoogleTest reads the command line.
//
// GoogleTest answers a flag with its prefix that it does not know by printing its whole help and
// running nothing, with status 0, and offers no way to ask whether it knows a flag. So this
// program checks the names itself, against the flags of the GoogleTest it is built with, and
// reports a misspelling in one line with status 101 before GoogleTest sees it.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace kit {

// For the first argument that GoogleTest would take for one of its flags but refuse, one line that
// says why; nothing when GoogleTest takes every argument that looks like its own.
std::optional<std::string> refused_gtest_flag(const std::vector<std::string>& args);

}  // namespace kit
