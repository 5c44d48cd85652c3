// Runs a table of named cases under GoogleTest: the entry point of a check program.
#pragma once

#include <span>

#include "kit/core/case_entry.hpp"
#include "kit/runner/exit_status.hpp"

namespace kit {

// Registers every entry under the suite "hook_chain", runs the selected ones under GoogleTest,
// several at once unless told otherwise, and returns the process exit status: 0 when every
// selected case passed, 101 when one failed, the command line is invalid or runs no case.
int run_cases(std::span<const CaseEntry> table, int argc, char** argv);

}  // namespace kit
