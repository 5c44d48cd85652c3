// Keeps what a run of the hook executable starts from, and says how to run it again from there.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>

#include "kit/process/child_process.hpp"

namespace kit {

// Copies `home` and `input` beside the home for run number `run_number` (from 1) of `request`,
// writes the script that replays the run beside them, and returns the command that does the
// same: each time it runs, it copies the kept home to a fresh working folder and runs the hook
// against that, with the run's own variables and every path into the home pointing into the
// working copy instead. When the copy fails, the text says why; the case goes on as it would
// without it.
std::string keep_run_for_replay(const std::filesystem::path& home, std::size_t run_number,
                                const ChildSpec& request, std::string_view input);

}  // namespace kit
