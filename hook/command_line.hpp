// The hook's arguments as UTF-8 text.
#pragma once

#include <string>
#include <vector>

namespace vesk {

// The arguments after the program name. On Windows they are taken from the wide command line,
// because `argv` there is in the ANSI code page and may have lost characters already.
std::vector<std::string> utf8_arguments(int argc, char** argv);

}  // namespace vesk
