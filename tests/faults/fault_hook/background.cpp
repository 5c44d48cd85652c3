#include "tests/faults/fault_hook/background.hpp"

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <stdexcept>
#include <string>

#include "tests/faults/process_start.hpp"

#ifdef _WIN32
#include "kit/platform/win32_api.hpp"
#include "kit/platform/win32_handle.hpp"
#else
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>
#include <vector>

#include "kit/platform/unique_fd.hpp"

extern char** environ;
#endif

namespace fault_hook {
namespace {

// How long the fault hook waits for its sleeper's report: far above any load, yet bounded,
// should the sleeper hang before it reports.
constexpr std::chrono::seconds kReportWait{60};

}  // namespace

void record_pid(long pid) {
    const char* file = std::getenv("HOOK_FAULT_PIDS");
    if (file == nullptr || *file == '\0') {
        return;
    }
    // The start time goes with the id, so that a test never takes a later process that was given
    // the same id for this one.
    const std::optional<std::uint64_t> start = faults_test::running_process_start(pid);
    if (!start) {
        throw std::runtime_error("cannot read the start time of process " + std::to_string(pid));
    }
    std::ofstream out(file, std::ios::app);
    out << pid << ' ' << *start << '\n';
    out.flush();
    if (!out) {
        throw std::runtime_error(std::string("cannot append to ") + file);
    }
}

#ifdef _WIN32

long own_pid() {
    return static_cast<long>(GetCurrentProcessId());
}

// A name no other sleeper's event has: this process's id and the moment.
std::wstring new_event_name() {
    LARGE_INTEGER now{};
    QueryPerformanceCounter(&now);
    return L"Local\\fault-hook-sleeper-" + std::to_wstring(GetCurrentProcessId()) + L"-" +
           std::to_wstring(now.QuadPart);
}

void report_sleeper_runs(std::string_view report) {
    // A named event, not an inherited handle: a detached sleeper inherits nothing.
    const std::wstring name(report.begin(), report.end());
    const kit::Win32Handle event(OpenEventW(EVENT_MODIFY_STATE, FALSE, name.c_str()));
    if (event) {
        SetEvent(event.get());
    }
}

long start_sleeper(std::chrono::seconds duration, SleeperOutput output) {
    std::wstring program(MAX_PATH, L'\0');
    program.resize(GetModuleFileNameW(nullptr, program.data(), MAX_PATH));
    const std::wstring event_name = new_event_name();
    const kit::Win32Handle runs(CreateEventW(nullptr, TRUE, FALSE, event_name.c_str()));
    if (!runs) {
        throw std::runtime_error("cannot create the sleeper's event: error " +
                                 std::to_string(GetLastError()));
    }
    std::wstring line = L"\"" + program + L"\" " +
                        std::wstring(kSleepCommand.begin(), kSleepCommand.end()) + L" " +
                        std::to_wstring(duration.count()) + L" " + event_name;
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    BOOL inherit = FALSE;
    DWORD flags = 0;
    if (output == SleeperOutput::inherited) {
        // The standard handles came to this process by inheritance and are inheritable still.
        startup.dwFlags = STARTF_USESTDHANDLES;
        startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
        startup.hStdOutput = GetStdHandle(STD_OUTPUT_HANDLE);
        startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
        inherit = TRUE;
    } else {
        // Under Wine a process without inherited handles still holds the parent's pipes unless
        // it is detached from the console as well.
        flags = DETACHED_PROCESS;
    }
    PROCESS_INFORMATION info{};
    if (!CreateProcessW(program.c_str(), line.data(), nullptr, nullptr, inherit, flags, nullptr,
                        nullptr, &startup, &info)) {
        throw std::runtime_error("cannot start a sleeper: error " + std::to_string(GetLastError()));
    }
    CloseHandle(info.hThread);
    const kit::Win32Handle sleeper(info.hProcess);
    const HANDLE events[] = {runs.get(), sleeper.get()};
    const DWORD seen = WaitForMultipleObjects(
        2, events, FALSE, static_cast<DWORD>(std::chrono::milliseconds(kReportWait).count()));
    if (seen == WAIT_OBJECT_0 + 1) {
        throw std::runtime_error("the sleeper ended before it reported that it runs");
    }
    if (seen != WAIT_OBJECT_0) {
        throw std::runtime_error("the sleeper did not report that it runs");
    }
    return static_cast<long>(info.dwProcessId);
}

#else

long own_pid() {
    return static_cast<long>(getpid());
}

// The descriptor on which a sleeper finds the pipe to report on. The pipe's write end is never
// this number in the fault hook: its standard streams are open, so the read end, made first,
// takes the lowest free number.
constexpr int kReportFd = 3;

void report_sleeper_runs(std::string_view report) {
    const int fd = std::atoi(std::string(report).c_str());
    const char byte = 'r';
    // A failed write needs no word: the fault hook sees the end of file without the byte.
    [[maybe_unused]] const ssize_t written = ::write(fd, &byte, 1);
    ::close(fd);
}

long start_sleeper(std::chrono::seconds duration, SleeperOutput output) {
    const std::string program = std::filesystem::read_symlink("/proc/self/exe").string();
    std::string command(kSleepCommand);
    std::string seconds = std::to_string(duration.count());
    std::string report = std::to_string(kReportFd);
    char* argv[] = {const_cast<char*>(program.c_str()), command.data(), seconds.data(),
                    report.data(), nullptr};

    int ends[2];
    if (pipe2(ends, O_CLOEXEC) != 0) {
        throw std::system_error(errno, std::generic_category(), "pipe for the sleeper");
    }
    const kit::UniqueFd read_end(ends[0]);
    kit::UniqueFd write_end(ends[1]);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The copy the sleeper gets is open across exec; the fault hook's own ends are not.
    posix_spawn_file_actions_adddup2(&actions, write_end.get(), kReportFd);
    if (output == SleeperOutput::detached) {
        for (const int fd : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO}) {
            posix_spawn_file_actions_addopen(&actions, fd, "/dev/null", O_RDWR, 0);
        }
    }
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    if (output == SleeperOutput::own_session) {
        posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID);
    }
    pid_t pid = -1;
    const int rc = posix_spawn(&pid, program.c_str(), &actions, &attributes, argv, environ);
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) {
        throw std::runtime_error("cannot start a sleeper: " + std::string(std::strerror(rc)));
    }
    // Only the sleeper holds the write end now: its end of file says it ended without a report.
    write_end.reset();
    pollfd wait{read_end.get(), POLLIN, 0};
    const int ready =
        ::poll(&wait, 1, static_cast<int>(std::chrono::milliseconds(kReportWait).count()));
    char byte = 0;
    if (ready == 0) {
        throw std::runtime_error("the sleeper did not report that it runs");
    }
    if (ready < 0 || ::read(read_end.get(), &byte, 1) != 1) {
        throw std::runtime_error("the sleeper ended before it reported that it runs");
    }
    return static_cast<long>(pid);
}

#endif

}  // namespace fault_hook
