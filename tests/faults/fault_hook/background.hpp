// Processes that a fault leaves behind: a sleeper that holds the run's output open, or one that
// does not.
#pragma once

#include <chrono>
#include <string_view>

namespace fault_hook {

// The subcommand under which the fault hook runs as a sleeper: `fault-hook-sleep <seconds>`.
inline constexpr std::string_view kSleepCommand = "fault-hook-sleep";

enum class SleeperOutput {
    inherited,  // standard output and error are the fault hook's own, so the run's pipes
    detached,   // nothing of the run: /dev/null on POSIX; a detached process on Windows
#ifndef _WIN32
    // The run's pipes, as inherited, but in a session of its own: outside the process group
    // that a run at its limit kills.
    own_session,
#endif
};

// Starts this executable as a sleeper for `duration`, in the fault hook's own process group or
// job, and returns its process id. Throws when it cannot be started.
long start_sleeper(std::chrono::seconds duration, SleeperOutput output);

// Appends `pid`, a space, the process's start time (tests/faults/process_start.hpp) and a line
// feed to the file that HOOK_FAULT_PIDS names, when it is set, so a test can tell which processes
// of a fault are still alive. `pid` must still be running. Throws when the line cannot be written.
void record_pid(long pid);

// This process's id.
long own_pid();

}  // namespace fault_hook
