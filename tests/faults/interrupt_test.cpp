// The check program interrupted while its hooks hang in several cases at once: it ends as the
// interruption says, soon, and leaves neither a sandbox home nor a hook process behind.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "kit/core/stop.hpp"
#include "kit/files/path_text.hpp"
#include "kit/sandbox/sandbox_home.hpp"
#include "tests/faults/check_program.hpp"
#include "tests/faults/fault_processes.hpp"

#ifdef _WIN32
#include "kit/platform/win32_api.hpp"
#else
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>

extern char** environ;
#endif

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Three cases run hook-idle, which hangs with this fault; at once they are three hangs in flight.
struct Schedule {
    std::string jobs;
    std::size_t hangs_in_flight;
    std::string keep = {};  // a --keep_sandbox option, or nothing
};
const Schedule kAtOnce{"--jobs=7", 3};
const Schedule kOneAfterTheOther{"--jobs=1", 1};
// The program must end within 2 s of the interruption; the margin is for a busy machine.
constexpr auto kEndWithin = 3s;
// Generous waits for what must happen, so a slow machine does not fail the test.
constexpr auto kStartWithin = 30s;
constexpr auto kGiveUpAfter = 15s;

struct Setting {
    fs::path temp;          // the check program's temporary directory
    kit::EnvVar pids_file;  // where the fault hook lists each hanging hook's process id
    fs::path output;
};

std::vector<std::string> args_for(const Schedule& schedule) {
    std::vector<std::string> args{schedule.jobs, "--hook_timeout=0"};
    if (!schedule.keep.empty()) {
        args.push_back(schedule.keep);
    }
    return args;
}

std::vector<std::string> left_in(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) {
        names.push_back(kit::path_to_utf8(entry.path().filename()));
    }
    return names;
}

std::string read_text(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Where the interrupted program runs: its temporary directory and output in a scratch folder of
// the test, and the hooks it starts, killed at the end if they are still there.
class Scene {
  public:
    Scene() {
        try {
            scratch_ = kit::create_sandbox_home();
            fs::create_directory(temp());
        } catch (const kit::CaseStop& stop) {
            ADD_FAILURE() << stop.message;
        }
    }

    Setting setting() const { return {temp(), processes_.variable(), scratch_.path() / "output"}; }

    // Waits until the schedule's hangs are in flight; false if the program ended or took too long.
    template <class Program>
    bool hangs_in_flight(Program& program, const Schedule& schedule) const {
        const auto until = Clock::now() + kStartWithin;
        while (processes_.listed().size() < schedule.hangs_in_flight) {
            if (Clock::now() > until || program.wait_for_end(10ms)) {
                return false;
            }
        }
        return true;
    }

    std::string output() const { return read_text(setting().output); }

    // Nothing in the temporary directory, no hook alive. The hooks were killed before the program
    // ended; a kill takes effect a moment later.
    void expect_nothing_left() const {
        EXPECT_EQ(left_in(temp()), std::vector<std::string>{}) << "left in the temporary directory";
        EXPECT_EQ(processes_.alive_after(std::chrono::milliseconds(5s)),
                  std::vector<faults_test::FaultProcess>{})
            << "hook processes still alive";
    }

  private:
    fs::path temp() const { return scratch_.path() / "tmp"; }

    kit::SandboxHome scratch_;
    faults_test::FaultProcesses processes_;
};

#ifndef _WIN32

// The check program as a child of this test, its output in a file.
class RunningProgram {
  public:
    RunningProgram(const Setting& setting, const Schedule& schedule) {
        std::vector<std::string> env_text = {"HOOK_FAULT=idle-hang",
                                             setting.pids_file.name + "=" + setting.pids_file.value,
                                             "TMPDIR=" + kit::path_to_utf8(setting.temp)};
        for (char** entry = environ; *entry != nullptr; ++entry) {
            const std::string_view text = *entry;
            if (!text.starts_with("HOOK_FAULT") && !text.starts_with("TMPDIR=")) {
                env_text.emplace_back(text);
            }
        }
        std::vector<char*> env;
        for (std::string& text : env_text) {
            env.push_back(text.data());
        }
        env.push_back(nullptr);
        std::string program = faults_test::kFaultyCheckProgram.string();
        std::vector<std::string> args_text = args_for(schedule);
        std::vector<char*> argv{program.data()};
        for (std::string& arg : args_text) {
            argv.push_back(arg.data());
        }
        argv.push_back(nullptr);

        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        const std::string output = setting.output.string();
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, output.c_str(),
                                         O_WRONLY | O_CREAT | O_TRUNC, 0600);
        posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
        // A test runner started in the background may ignore these; the program must not.
        posix_spawnattr_t attributes;
        posix_spawnattr_init(&attributes);
        sigset_t defaults;
        sigemptyset(&defaults);
        sigaddset(&defaults, SIGINT);
        sigaddset(&defaults, SIGTERM);
        sigaddset(&defaults, SIGHUP);
        posix_spawnattr_setsigdefault(&attributes, &defaults);
        sigset_t empty;
        sigemptyset(&empty);
        posix_spawnattr_setsigmask(&attributes, &empty);
        posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
        const int rc =
            posix_spawn(&pid_, program.c_str(), &actions, &attributes, argv.data(), env.data());
        posix_spawnattr_destroy(&attributes);
        posix_spawn_file_actions_destroy(&actions);
        if (rc != 0) {
            pid_ = -1;
            ADD_FAILURE() << program << ": " << std::strerror(rc);
        }
    }

    // Never leaves the program running, whatever the test found.
    ~RunningProgram() {
        if (pid_ > 0 && !status_) {
            kill(pid_, SIGKILL);
            int status = 0;
            waitpid(pid_, &status, 0);
        }
    }

    bool started() const { return pid_ > 0; }
    void send(int signal) const { kill(pid_, signal); }

    // The wait status once the program has ended within `limit`.
    std::optional<int> wait_for_end(std::chrono::milliseconds limit) {
        const auto until = Clock::now() + limit;
        while (!status_ && Clock::now() < until) {
            int status = 0;
            if (waitpid(pid_, &status, WNOHANG) == pid_) {
                status_ = status;
            } else {
                std::this_thread::sleep_for(5ms);
            }
        }
        return status_;
    }

  private:
    pid_t pid_ = -1;
    std::optional<int> status_;
};

struct Interruption {
    const char* name;
    int signal;
    const char* signal_name;
    Schedule schedule;
};

std::size_t occurrences(const std::string& text, const std::string& part) {
    std::size_t count = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
        ++count;
    }
    return count;
}

class Interrupted : public testing::TestWithParam<Interruption> {};

TEST_P(Interrupted, EndsByTheSignalAndLeavesNothing) {
    const Scene scene;
    RunningProgram program(scene.setting(), GetParam().schedule);
    ASSERT_TRUE(program.started());
    ASSERT_TRUE(scene.hangs_in_flight(program, GetParam().schedule)) << scene.output();

    const auto sent = Clock::now();
    program.send(GetParam().signal);
    const std::optional<int> status = program.wait_for_end(kGiveUpAfter);
    const auto took = Clock::now() - sent;
    ASSERT_TRUE(status) << "still running " << kGiveUpAfter.count() << " s after the signal";
    EXPECT_TRUE(WIFSIGNALED(*status) && WTERMSIG(*status) == GetParam().signal)
        << "wait status " << *status << "\n"
        << scene.output();
    EXPECT_LT(took, kEndWithin)
        << std::chrono::duration_cast<std::chrono::milliseconds>(took).count() << " ms";
    // A case whose run the interruption killed says so, and judges nothing of the killed hook;
    // a case that came after the interruption was not started, and says so too.
    const std::string output = scene.output();
    const std::string by = "interrupted by " + std::string(GetParam().signal_name);
    const std::string interrupted =
        faults_test::framed_stop_message(by + "; the hook's processes were killed");
    // Without a run, it has no report after its message.
    const std::string not_started = "\nFailed\n" + by + "; the case was not started\n";
    EXPECT_EQ(occurrences(output, "\nFailed\n"),
              occurrences(output, interrupted) + occurrences(output, not_started))
        << output;
    scene.expect_nothing_left();
}

// Homes are kept until their case's outcome is known, with a copy per run beside them; an
// interrupted case removes all of it.
const Schedule kKeepingFailed{"--jobs=7", 3, "--keep_sandbox=failed"};

INSTANTIATE_TEST_SUITE_P(
    Signals, Interrupted,
    testing::Values(Interruption{"SIGINT", SIGINT, "SIGINT", kAtOnce},
                    Interruption{"SIGTERM", SIGTERM, "SIGTERM", kAtOnce},
                    Interruption{"SIGHUP", SIGHUP, "SIGHUP", kAtOnce},
                    Interruption{"SIGTERM_OneAfterTheOther", SIGTERM, "SIGTERM", kOneAfterTheOther},
                    Interruption{"SIGINT_KeepingFailed", SIGINT, "SIGINT", kKeepingFailed}),
    [](const auto& info) { return std::string(info.param.name); });

#else  // _WIN32

bool running_under_wine() {
    const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    return ntdll != nullptr && GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

std::wstring wide(const std::string& utf8) {
    const int size =
        MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
    std::wstring text(static_cast<std::size_t>(size), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), text.data(), size);
    return text;
}

bool names_variable(std::wstring_view entry, std::wstring_view name) {
    return entry.size() > name.size() && entry[name.size()] == L'=' &&
           CompareStringOrdinal(entry.data(), static_cast<int>(name.size()), name.data(),
                                static_cast<int>(name.size()), TRUE) == CSTR_EQUAL;
}

// The check program in a process group of its own, so that a console event can be aimed at it.
class RunningProgram {
  public:
    RunningProgram(const Setting& setting, const Schedule& schedule) {
        const std::vector<std::wstring> ours = {
            L"HOOK_FAULT=idle-hang", wide(setting.pids_file.name + "=" + setting.pids_file.value),
            L"TMP=" + setting.temp.wstring(), L"TEMP=" + setting.temp.wstring()};
        std::wstring block;
        wchar_t* inherited = GetEnvironmentStringsW();
        for (const wchar_t* entry = inherited; *entry != L'\0'; entry += wcslen(entry) + 1) {
            const std::wstring_view text = entry;
            bool replaced = false;
            for (const wchar_t* name : {L"HOOK_FAULT", L"HOOK_FAULT_PIDS", L"TMP", L"TEMP"}) {
                replaced = replaced || names_variable(text, name);
            }
            if (!replaced) {
                block.append(text).push_back(L'\0');
            }
        }
        FreeEnvironmentStringsW(inherited);
        for (const std::wstring& entry : ours) {
            block.append(entry).push_back(L'\0');
        }
        block.push_back(L'\0');

        std::wstring line = L"\"" + faults_test::kFaultyCheckProgram.wstring() + L"\"";
        for (const std::string& arg : args_for(schedule)) {
            line += L" " + wide(arg);
        }
        SECURITY_ATTRIBUTES inheritable{sizeof inheritable, nullptr, TRUE};
        output_ = CreateFileW(setting.output.wstring().c_str(), GENERIC_WRITE, FILE_SHARE_READ,
                              &inheritable, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
        STARTUPINFOW startup{};
        startup.cb = sizeof startup;
        startup.dwFlags = STARTF_USESTDHANDLES;
        startup.hStdOutput = output_;
        startup.hStdError = output_;
        if (!CreateProcessW(nullptr, line.data(), nullptr, nullptr, TRUE,
                            CREATE_NEW_PROCESS_GROUP | CREATE_UNICODE_ENVIRONMENT, block.data(),
                            nullptr, &startup, &process_)) {
            ADD_FAILURE() << "cannot start the check program: error " << GetLastError();
            process_ = {};
        }
    }

    // Never leaves the program running, whatever the test found.
    ~RunningProgram() {
        if (process_.hProcess != nullptr) {
            if (!ended_) {
                TerminateProcess(process_.hProcess, 1);
                WaitForSingleObject(process_.hProcess, INFINITE);
            }
            CloseHandle(process_.hThread);
            CloseHandle(process_.hProcess);
        }
        if (output_ != INVALID_HANDLE_VALUE) {
            CloseHandle(output_);
        }
    }

    bool started() const { return process_.hProcess != nullptr; }
    bool send_break() const {
        return GenerateConsoleCtrlEvent(CTRL_BREAK_EVENT, process_.dwProcessId) != 0;
    }

    // The exit code once the program has ended within `limit`.
    std::optional<DWORD> wait_for_end(std::chrono::milliseconds limit) {
        if (WaitForSingleObject(process_.hProcess, static_cast<DWORD>(limit.count())) !=
            WAIT_OBJECT_0) {
            return std::nullopt;
        }
        ended_ = true;
        DWORD code = 0;
        GetExitCodeProcess(process_.hProcess, &code);
        return code;
    }

  private:
    PROCESS_INFORMATION process_{};
    HANDLE output_ = INVALID_HANDLE_VALUE;
    bool ended_ = false;
};

// Ctrl-C cannot be aimed at one process group, so Ctrl-Break stands for the console events; all
// of them take the same way through the program.
TEST(Interrupted, CtrlBreakEndsTheProgramAndLeavesNothing) {
    if (GetConsoleWindow() == nullptr && !AllocConsole() && GetLastError() != ERROR_ACCESS_DENIED) {
        GTEST_SKIP() << "no console to send Ctrl-Break through: error " << GetLastError();
    }
    const Scene scene;
    RunningProgram program(scene.setting(), kAtOnce);
    ASSERT_TRUE(program.started());
    ASSERT_TRUE(scene.hangs_in_flight(program, kAtOnce)) << scene.output();

    const auto sent = Clock::now();
    if (!program.send_break()) {
        const DWORD error = GetLastError();
        if (running_under_wine()) {
            GTEST_SKIP() << "Wine refused to send Ctrl-Break: error " << error;
        }
        FAIL() << "GenerateConsoleCtrlEvent failed: error " << error;
    }
    const std::optional<DWORD> code = program.wait_for_end(kGiveUpAfter);
    const auto took = Clock::now() - sent;
    if (!code && running_under_wine()) {
        GTEST_SKIP() << "Wine did not deliver Ctrl-Break to the check program's process group";
    }
    ASSERT_TRUE(code) << "still running " << kGiveUpAfter.count() << " s after Ctrl-Break";
    EXPECT_EQ(*code, static_cast<DWORD>(STATUS_CONTROL_C_EXIT)) << scene.output();
    EXPECT_LT(took, kEndWithin)
        << std::chrono::duration_cast<std::chrono::milliseconds>(took).count() << " ms";
    scene.expect_nothing_left();
}

#endif  // _WIN32

}  // namespace
