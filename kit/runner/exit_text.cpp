#include "kit/runner/exit_text.hpp"

#include <array>
#include <string_view>

#ifdef _WIN32
#include "kit/platform/win32_api.hpp"
#else
#include <csignal>
#endif

namespace kit {
namespace {

// Linux's numbers, the same on x86 and Arm; both forms are rendered on every platform, so the
// names are spelled out rather than taken from the system.
constexpr std::array<std::string_view, 32> kSignalNames = {
    "",          "SIGHUP",  "SIGINT",    "SIGQUIT", "SIGILL",   "SIGTRAP", "SIGABRT", "SIGBUS",
    "SIGFPE",    "SIGKILL", "SIGUSR1",   "SIGSEGV", "SIGUSR2",  "SIGPIPE", "SIGALRM", "SIGTERM",
    "SIGSTKFLT", "SIGCHLD", "SIGCONT",   "SIGSTOP", "SIGTSTP",  "SIGTTIN", "SIGTTOU", "SIGURG",
    "SIGXCPU",   "SIGXFSZ", "SIGVTALRM", "SIGPROF", "SIGWINCH", "SIGIO",   "SIGPWR",  "SIGSYS",
};

#ifdef _WIN32
static_assert(kWindowsKilledExitCode == ERROR_PROCESS_ABORTED);
#else
static_assert(SIGBUS == 7 && SIGUSR1 == 10 && SIGSTKFLT == 16 && SIGCHLD == 17 && SIGSYS == 31,
              "the signal names are Linux's numbers");
#endif

}  // namespace

std::string exit_text(std::int32_t exit_code, ExitCodes codes) {
    if (codes == ExitCodes::posix && exit_code < 0) {
        // Widened first: minus the smallest code would overflow.
        const std::int64_t number = -static_cast<std::int64_t>(exit_code);
        std::string text = "killed by signal " + std::to_string(number);
        if (number < static_cast<std::int64_t>(kSignalNames.size())) {
            text.append(" (").append(kSignalNames[static_cast<std::size_t>(number)]).append(")");
        }
        return text;
    }
    if (codes == ExitCodes::windows && exit_code == kWindowsKilledExitCode) {
        return "killed by the check program (exit code " + std::to_string(exit_code) + ")";
    }
    return "exit " + std::to_string(exit_code);
}

std::string exit_text(std::int32_t exit_code) {
#ifdef _WIN32
    return exit_text(exit_code, ExitCodes::windows);
#else
    return exit_text(exit_code, ExitCodes::posix);
#endif
}

}  // namespace kit
