// Processes that a fault leaves behind: a sleeper that holds the run's output open, or one that
// does not.
#pragma once

#include <chrono>
#include <string_view>

namespace fault_hook {

// The subcommand under which the fault hook runs as a sleeper:
// `fault-hook-sleep <seconds> <where to report that it runs>`.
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
// job, and returns its process id once the sleeper has reported that it runs: a fault that
// leaves a process behind has left it when the hook exits, however late the system started it.
// Throws when it cannot be started or ends before it reports.
long start_sleeper(std::chrono::seconds duration, SleeperOutput output);

// The sleeper's side: tells the fault hook that started it that it runs, through `report`, the
// last argument of its command line.
void report_sleeper_runs(std::string_view report);

// Appends `pid`, a space, the process's start time (tests/faults/process_start.hpp) and a line
// feed to the file that HOOK_FAULT_PIDS names, when it is set, so a test can tell which processes
// of a fault are still alive. `pid` must still be running. Throws when the line cannot be written.
void record_pid(long pid);

// This process's id.
long own_pid();

}  // namespace fault_hook
