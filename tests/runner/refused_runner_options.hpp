// Runner options that are refused: each row one argument, given alone.
#pragma once

#include <string>
#include <vector>

namespace kit_test {

struct RefusedLine {
    const char* name;
    std::string arg;
};

inline const std::vector<RefusedLine> kRefused = {
    {"TimeoutEmpty", "--hook_timeout="},
    {"TimeoutWithoutValue", "--hook_timeout"},
    {"TimeoutNegative", "--hook_timeout=-1"},
    {"TimeoutPlus", "--hook_timeout=+5"},
    {"TimeoutFraction", "--hook_timeout=1.5"},
    {"TimeoutSuffix", "--hook_timeout=5s"},
    {"TimeoutWords", "--hook_timeout=abc"},
    {"TimeoutSpace", "--hook_timeout= 5"},
    {"TimeoutHuge", "--hook_timeout=99999999999999999999999"},
    {"JobsZero", "--jobs=0"},
    {"JobsNegative", "--jobs=-2"},
    {"JobsEmpty", "--jobs="},
    {"JobsWithoutValue", "--jobs"},
    {"JobsWords", "--jobs=many"},
    {"JobsHuge", "--jobs=4294967297"},
    {"KeepEmpty", "--keep_sandbox="},
    {"KeepWithoutValue", "--keep_sandbox"},
    {"KeepOther", "--keep_sandbox=none"},
    {"KeepUpperCase", "--keep_sandbox=FAILED"},
};

}  // namespace kit_test
