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
#else
#include <fcntl.h>
#include <spawn.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <vector>

extern char** environ;
#endif

namespace fault_hook {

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

long start_sleeper(std::chrono::seconds duration, SleeperOutput output) {
    std::wstring program(MAX_PATH, L'\0');
    program.resize(GetModuleFileNameW(nullptr, program.data(), MAX_PATH));
    std::wstring line = L"\"" + program + L"\" " +
                        std::wstring(kSleepCommand.begin(), kSleepCommand.end()) + L" " +
                        std::to_wstring(duration.count());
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
    CloseHandle(info.hProcess);
    return static_cast<long>(info.dwProcessId);
}

#else

long own_pid() {
    return static_cast<long>(getpid());
}

long start_sleeper(std::chrono::seconds duration, SleeperOutput output) {
    const std::string program = std::filesystem::read_symlink("/proc/self/exe").string();
    std::string command(kSleepCommand);
    std::string seconds = std::to_string(duration.count());
    char* argv[] = {const_cast<char*>(program.c_str()), command.data(), seconds.data(), nullptr};

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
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
    return static_cast<long>(pid);
}

#endif

}  // namespace fault_hook
