// What the hook's process was started with, its arguments and its environment, as UTF-8 text.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace vesk {

// The arguments after the program name. On Windows they are taken from the wide command line,
// because `argv` there is in the ANSI code page and may have lost characters already.
std::vector<std::string> utf8_arguments(int argc, char** argv);

// The value of variable `name`, or nothing when it is unset or empty: an empty value names no
// home and no session, so it counts as absent.
std::optional<std::string> environment_text(const char* name);

}  // namespace vesk
