// How a run line names the end of a run that ended by itself, from its exit code alone. The
// record keeps the code as it came; only its wording knows what the code means on a platform.
#pragma once

#include <cstdint>
#include <string>

namespace kit {

enum class ExitCodes {
    posix,    // minus the signal's number for a child that a signal ended
    windows,  // the 32 bits as they are; a tree the check program kills ends with 1067
};

// The code every process of a tree ends with when the check program kills it on Windows
// (ERROR_PROCESS_ABORTED).
inline constexpr std::int32_t kWindowsKilledExitCode = 1067;

// "exit 3"; on POSIX "killed by signal 9 (SIGKILL)" for -9, and on Windows "killed by the check
// program (exit code 1067)".
std::string exit_text(std::int32_t exit_code, ExitCodes codes);
// The same for the platform this program runs on.
std::string exit_text(std::int32_t exit_code);

}  // namespace kit
