// The options of the check program itself, read before GoogleTest sees the command line.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "kit/runner/case_limits.hpp"

namespace kit {

struct RunnerOptions {
    CaseLimits limits;  // --hook_timeout sets limits.deadline, --keep_sandbox limits.keep_sandbox
    std::optional<unsigned> jobs;  // --jobs; empty: min(selected cases, hardware threads)
    bool help = false;             // --help, -h (and -?, /? on Windows)
};

// What reading the command line gave: the options, or the one line that says what is wrong.
struct ParsedOptions {
    RunnerOptions options;
    std::string error;  // empty when the command line is valid so far
};

// Reads and removes this program's own options from `args` (argv without the program name) and
// leaves every other argument, in order, for GoogleTest.
ParsedOptions take_runner_options(std::vector<std::string>& args);

}  // namespace kit
