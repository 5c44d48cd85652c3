// When a running process started, as the system counts it. Together with the process id this
// names one process: an id is given to a later process once the first has gone (Wine does so
// after a few hundred processes), and a test that watches an id must not take the later one for
// its own. Shared by the fault hook, which lists its processes, and the tests that watch them.
#pragma once

#include <cstdint>
#include <optional>

#ifdef _WIN32
#include "kit/platform/win32_api.hpp"
#endif

namespace faults_test {

// Windows: the creation time (100 ns since 1601). Linux: the start time in clock ticks since boot
// (/proc/<pid>/stat). Empty when there is no such process or it has ended (on Linux, a zombie
// has ended: it runs no code and holds no pipe).
std::optional<std::uint64_t> running_process_start(long pid);

#ifdef _WIN32
// The same through a handle that can query and wait on the process.
std::optional<std::uint64_t> running_process_start(HANDLE process);
#endif

}  // namespace faults_test
