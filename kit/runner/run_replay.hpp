// Keeps what a run of the hook executable starts from, and says how to run it again from there.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

#include "kit/invocation/run_record.hpp"

namespace kit {

// How a kept run is replayed.
struct RunReplay {
    std::string command;           // or, in parentheses, why there is none
    std::filesystem::path script;  // empty when none was written
};

// Copies the home and the input of `run`, number `run_number` (from 1), beside the home, writes
// the script that replays the run beside them, and returns it with the command that does the same:
// each time it runs, it copies the kept home to a fresh working folder and runs the hook against
// that, with the run's own variables and every path into the home pointing into the working copy
// instead. When the copy fails, the text says why; the case goes on as it would without it.
RunReplay keep_run_for_replay(const RunRecord& run, std::size_t run_number);

// Writes what the same run wrote, byte for byte, beside the copy and the input that
// keep_run_for_replay kept for it. A failure leaves the files out; the replay needs neither.
std::error_code keep_run_output(const RunRecord& run, std::size_t run_number, std::string_view out,
                                std::string_view err);

}  // namespace kit
