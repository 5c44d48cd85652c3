// The check program started with standard streams that cannot take its report, or with none at
// all: a report that could not be written fails the run with one line on standard error, no file
// of the program ever takes a standard stream's number, and nothing of a case is left behind.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <ostream>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "kit/files/path_text.hpp"
#include "kit/text/utf8.hpp"
#include "tests/faults/check_program.hpp"
#include "tests/faults/fault_processes.hpp"
#include "tests/faults/spawn_lines.hpp"
#include "tests/faults/temp_folder.hpp"

#ifdef _WIN32
#include <cwchar>

#include "kit/platform/win32_api.hpp"
#include "kit/platform/win32_handle.hpp"
#else
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "kit/platform/unique_fd.hpp"

#endif

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Generous bounds for what must happen, so that a slow machine does not fail a test.
constexpr auto kWithin = 30s;

enum class Stream {
    null_device,  // /dev/null or NUL, readable and writable
    full_device,  // /dev/full, where every write fails with ENOSPC; POSIX only
    closed,       // on Windows: no standard handle
    file,         // a file of the test's, read when the program has ended
    pipe,         // output only: a pipe whose reading end the test holds
};

struct Streams {
    Stream input;
    Stream output;
    Stream error;
};

// How the program ended: by a signal, or with an exit code.
struct Ending {
    bool by_signal = false;
    int code = 0;  // the signal's number or the exit code

    bool exited_with(int exit_code) const { return !by_signal && code == exit_code; }
    friend std::ostream& operator<<(std::ostream& out, const Ending& ending) {
        return out << (ending.by_signal ? "killed by signal " : "exit code ") << ending.code;
    }
};

std::string read_text(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    std::string bytes = text.str();
#ifdef _WIN32
    std::erase(bytes, '\r');  // the program writes text with CR LF line ends
#endif
    return bytes;
}

// The faulty check program as a child of this test with the streams it is given, the files of
// its output in `folder`, and `env` set over this test's environment; killed at the end if it is
// still running.
class ProgramWithStreams {
  public:
    ProgramWithStreams(const Streams& streams, const fs::path& folder,
                       const std::vector<std::string>& args, const std::vector<kit::EnvVar>& env);
    ~ProgramWithStreams();
    ProgramWithStreams(const ProgramWithStreams&) = delete;
    ProgramWithStreams& operator=(const ProgramWithStreams&) = delete;

    bool started() const;
    // How the program ended, once it has within `limit`.
    std::optional<Ending> wait_for_end(std::chrono::milliseconds limit);
    // The first line the program wrote into the pipe, read within `limit`; empty if none came.
    std::string first_line(std::chrono::milliseconds limit) const;
    void close_pipe();

    std::string output() const { return read_text(folder_ / "stdout"); }
    std::string error() const { return read_text(folder_ / "stderr"); }

  private:
    fs::path folder_;
    std::optional<Ending> ending_;
#ifdef _WIN32
    PROCESS_INFORMATION process_{};
    kit::Win32Handle pipe_read_;
#else
    pid_t pid_ = -1;
    kit::UniqueFd pipe_read_;
#endif
};

#ifdef _WIN32

std::wstring wide(const std::string& utf8) {
    return kit::utf8_to_path(utf8).wstring();
}

ProgramWithStreams::ProgramWithStreams(const Streams& streams, const fs::path& folder,
                                       const std::vector<std::string>& args,
                                       const std::vector<kit::EnvVar>& env)
    : folder_(folder) {
    std::wstring block;
    wchar_t* inherited = GetEnvironmentStringsW();
    for (const wchar_t* entry = inherited; *entry != L'\0'; entry += std::wcslen(entry) + 1) {
        const std::wstring_view text = entry;
        bool replaced = false;
        for (const kit::EnvVar& var : env) {
            const std::wstring name = wide(var.name);
            replaced = replaced || (text.size() > name.size() && text[name.size()] == L'=' &&
                                    _wcsnicmp(entry, name.c_str(), name.size()) == 0);
        }
        if (!replaced) {
            block.append(text).push_back(L'\0');
        }
    }
    FreeEnvironmentStringsW(inherited);
    for (const kit::EnvVar& var : env) {
        block.append(wide(var.name + "=" + var.value)).push_back(L'\0');
    }
    block.push_back(L'\0');

    std::wstring line = L"\"" + faults_test::kFaultyCheckProgram.wstring() + L"\"";
    for (const std::string& arg : args) {
        line += L" " + wide(arg);
    }

    SECURITY_ATTRIBUTES inheritable{sizeof inheritable, nullptr, TRUE};
    std::vector<kit::Win32Handle> child_ends;
    const auto arrange = [&](Stream stream, const fs::path& file) -> HANDLE {
        HANDLE handle = nullptr;
        switch (stream) {
            case Stream::null_device:
                handle = CreateFileW(L"NUL", GENERIC_READ | GENERIC_WRITE,
                                     FILE_SHARE_READ | FILE_SHARE_WRITE, &inheritable,
                                     OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
                break;
            case Stream::full_device:
                ADD_FAILURE() << "Windows has no device that is always full";
                break;
            case Stream::closed:
                break;
            case Stream::file:
                handle = CreateFileW(file.wstring().c_str(), GENERIC_WRITE, FILE_SHARE_READ,
                                     &inheritable, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
                break;
            case Stream::pipe: {
                HANDLE read = nullptr;
                if (!CreatePipe(&read, &handle, &inheritable, 0)) {
                    ADD_FAILURE() << "CreatePipe: error " << GetLastError();
                    return nullptr;
                }
                pipe_read_ = kit::Win32Handle(read);
                SetHandleInformation(read, HANDLE_FLAG_INHERIT, 0);
                break;
            }
        }
        child_ends.emplace_back(handle);
        return handle == INVALID_HANDLE_VALUE ? nullptr : handle;
    };
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = arrange(streams.input, {});
    startup.hStdOutput = arrange(streams.output, folder_ / "stdout");
    startup.hStdError = arrange(streams.error, folder_ / "stderr");
    if (!CreateProcessW(nullptr, line.data(), nullptr, nullptr, TRUE, CREATE_UNICODE_ENVIRONMENT,
                        block.data(), nullptr, &startup, &process_)) {
        ADD_FAILURE() << "cannot start the check program: error " << GetLastError();
        process_ = {};
    }
}

ProgramWithStreams::~ProgramWithStreams() {
    if (process_.hProcess == nullptr) {
        return;
    }
    if (!ending_) {
        TerminateProcess(process_.hProcess, 1);
        WaitForSingleObject(process_.hProcess, INFINITE);
    }
    CloseHandle(process_.hThread);
    CloseHandle(process_.hProcess);
}

bool ProgramWithStreams::started() const {
    return process_.hProcess != nullptr;
}

std::optional<Ending> ProgramWithStreams::wait_for_end(std::chrono::milliseconds limit) {
    if (!ending_ && WaitForSingleObject(process_.hProcess, static_cast<DWORD>(limit.count())) ==
                        WAIT_OBJECT_0) {
        DWORD code = 0;
        GetExitCodeProcess(process_.hProcess, &code);
        ending_ = Ending{false, static_cast<int>(code)};
    }
    return ending_;
}

std::string ProgramWithStreams::first_line(std::chrono::milliseconds limit) const {
    std::string line;
    const auto until = Clock::now() + limit;
    while (!line.ends_with('\n')) {
        DWORD available = 0;
        if (!PeekNamedPipe(pipe_read_.get(), nullptr, 0, nullptr, &available, nullptr)) {
            return {};
        }
        if (available == 0) {
            if (Clock::now() > until) {
                return {};
            }
            std::this_thread::sleep_for(5ms);
            continue;
        }
        char c = 0;
        DWORD got = 0;
        if (!ReadFile(pipe_read_.get(), &c, 1, &got, nullptr) || got != 1) {
            return {};
        }
        line.push_back(c);
    }
    return line;
}

#else

ProgramWithStreams::ProgramWithStreams(const Streams& streams, const fs::path& folder,
                                       const std::vector<std::string>& args,
                                       const std::vector<kit::EnvVar>& env)
    : folder_(folder) {
    std::vector<std::string> env_text;
    for (const kit::EnvVar& var : env) {
        env_text.push_back(var.name + "=" + var.value);
    }
    const faults_test::SpawnLines lines(faults_test::kFaultyCheckProgram, args, env_text);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    kit::UniqueFd pipe_write;
    const std::string out_file = (folder_ / "stdout").string();
    const std::string err_file = (folder_ / "stderr").string();
    const auto arrange = [&](int fd, Stream stream, const std::string& file) {
        switch (stream) {
            case Stream::null_device:
                posix_spawn_file_actions_addopen(&actions, fd, "/dev/null", O_RDWR, 0);
                break;
            case Stream::full_device:
                posix_spawn_file_actions_addopen(&actions, fd, "/dev/full", O_WRONLY, 0);
                break;
            case Stream::closed:
                posix_spawn_file_actions_addclose(&actions, fd);
                break;
            case Stream::file:
                posix_spawn_file_actions_addopen(&actions, fd, file.c_str(),
                                                 O_WRONLY | O_CREAT | O_TRUNC, 0600);
                break;
            case Stream::pipe: {
                int ends[2];
                if (pipe2(ends, O_CLOEXEC) != 0) {
                    ADD_FAILURE() << "pipe2: " << std::strerror(errno);
                    return;
                }
                pipe_read_ = kit::UniqueFd(ends[0]);
                pipe_write = kit::UniqueFd(ends[1]);
                posix_spawn_file_actions_adddup2(&actions, pipe_write.get(), fd);
                break;
            }
        }
    };
    arrange(STDIN_FILENO, streams.input, "");
    arrange(STDOUT_FILENO, streams.output, out_file);
    arrange(STDERR_FILENO, streams.error, err_file);

    const int rc = faults_test::spawn_with_default_signals(lines, actions, pid_);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) {
        pid_ = -1;
        ADD_FAILURE() << lines.program() << ": " << std::strerror(rc);
    }
}

ProgramWithStreams::~ProgramWithStreams() {
    if (pid_ > 0 && !ending_) {
        kill(pid_, SIGKILL);
        int status = 0;
        waitpid(pid_, &status, 0);
    }
}

bool ProgramWithStreams::started() const {
    return pid_ > 0;
}

std::optional<Ending> ProgramWithStreams::wait_for_end(std::chrono::milliseconds limit) {
    const auto until = Clock::now() + limit;
    while (!ending_ && Clock::now() < until) {
        int status = 0;
        if (waitpid(pid_, &status, WNOHANG) == pid_) {
            ending_ = WIFSIGNALED(status) ? Ending{true, WTERMSIG(status)}
                                          : Ending{false, WEXITSTATUS(status)};
        } else {
            std::this_thread::sleep_for(5ms);
        }
    }
    return ending_;
}

std::string ProgramWithStreams::first_line(std::chrono::milliseconds limit) const {
    std::string line;
    const auto until = Clock::now() + limit;
    while (!line.ends_with('\n')) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now());
        pollfd ready{pipe_read_.get(), POLLIN, 0};
        if (left.count() <= 0 || poll(&ready, 1, static_cast<int>(left.count())) <= 0) {
            return {};
        }
        char c = 0;
        if (read(pipe_read_.get(), &c, 1) != 1) {
            return {};
        }
        line.push_back(c);
    }
    return line;
}

#endif

void ProgramWithStreams::close_pipe() {
    pipe_read_.reset();
}

// The start of the line the check program ends with when its report could not be written.
std::string lost_report_start() {
    return faults_test::kFaultyCheckProgram.stem().string() +
           ": the report could not be written to standard output";
}

// That line in full, giving the C runtime's text for `error`.
std::string lost_report_line(int error) {
    return lost_report_start() + ": " + std::strerror(error) + "\n";
}

// The variables that give the check program `temp` as its temporary directory.
std::vector<kit::EnvVar> temp_variables(const fs::path& temp) {
    const std::string text = kit::path_to_utf8(temp);
#ifdef _WIN32
    return {{"TMP", text}, {"TEMP", text}};
#else
    return {{"TMPDIR", text}};
#endif
}

// Where the check program's descriptor `fd` led, as each of its hook runs saw it.
std::vector<std::string> parent_stream_targets(const fs::path& record, char fd) {
    std::vector<std::string> targets;
    std::istringstream lines(read_text(record));
    for (std::string line; std::getline(lines, line);) {
        if (line.size() > 2 && line[0] == fd) {
            targets.push_back(line.substr(2));
        }
    }
    return targets;
}

struct StreamRow {
    const char* name;
    Streams streams;
    int exit_code;
    // When standard error is a file: the reason its one line gives, or 0 for no line at all.
    int lost_report_error;
    // Standard streams that must lead to the null device in every hook run, such as "02".
    std::string_view on_null_device;
    // Whether every case runs, so that each run records the streams.
    bool every_case_runs;
};

class StandardStreams : public testing::TestWithParam<StreamRow> {};

// The fault that records where the check program's standard streams lead; POSIX only, as /proc.
#ifdef _WIN32
constexpr std::string_view kRecordParentStreams = "";
#else
constexpr std::string_view kRecordParentStreams = "any-parent-streams";
#endif

TEST_P(StandardStreams, ReportOrFailAndLeaveNothing) {
    const StreamRow& row = GetParam();
    const faults_test::FaultProcesses processes;
    const fs::path temp = processes.folder() / "tmp";
    fs::create_directory(temp);
    const fs::path record = processes.folder() / "streams";
    // One case at a time: the first hook run then comes before SQLite has opened a file, and SQLite
    // puts the null device on a free standard descriptor it is given, which would hide the fault.
    std::vector<kit::EnvVar> env = temp_variables(temp);
    env.push_back({"HOOK_FAULT", std::string(kRecordParentStreams)});
    env.push_back({"HOOK_PARENT_STREAMS", kit::path_to_utf8(record)});
    ProgramWithStreams program(row.streams, processes.folder(), {"--jobs=1", "--hook_timeout=0"},
                               env);
    ASSERT_TRUE(program.started());
    const std::optional<Ending> ending = program.wait_for_end(kWithin);
    ASSERT_TRUE(ending) << "still running after " << kWithin.count() << " s";

    EXPECT_TRUE(ending->exited_with(row.exit_code)) << *ending << "\n"
                                                    << program.output() << program.error();
    if (row.streams.error == Stream::file) {
        EXPECT_EQ(program.error(),
                  row.lost_report_error == 0 ? "" : lost_report_line(row.lost_report_error));
    }
    if (row.every_case_runs) {
        EXPECT_TRUE(kit::contains(program.output(), "[  PASSED  ] 7 tests.\n")) << program.output();
        EXPECT_FALSE(parent_stream_targets(record, '0').empty()) << "no hook run recorded";
    }
    for (const char fd : row.on_null_device) {
        for (const std::string& target : parent_stream_targets(record, fd)) {
            EXPECT_EQ(target, "/dev/null") << "descriptor " << fd << " of the check program";
        }
    }
    EXPECT_EQ(faults_test::left_in(temp), std::vector<std::string>{})
        << "left in the temporary directory";
}

#ifdef _WIN32
// No standard output handle: NUL, opened for reading, takes its place and refuses the report.
const StreamRow kStreamRows[] = {
    {"OutputClosed", {Stream::null_device, Stream::closed, Stream::file}, 101, EBADF, "", false},
};
#else
const StreamRow kStreamRows[] = {
    {"OutputOnFullDevice",
     {Stream::null_device, Stream::full_device, Stream::file},
     101,
     ENOSPC,
     "",
     false},
    {"OutputClosed", {Stream::null_device, Stream::closed, Stream::file}, 101, EBADF, "1", false},
    {"InputClosed", {Stream::closed, Stream::file, Stream::file}, 0, 0, "0", true},
    {"ErrorClosed", {Stream::null_device, Stream::file, Stream::closed}, 0, 0, "2", true},
    {"InputAndErrorClosed", {Stream::closed, Stream::file, Stream::closed}, 0, 0, "02", true},
};
#endif

INSTANTIATE_TEST_SUITE_P(Streams, StandardStreams, testing::ValuesIn(kStreamRows),
                         [](const auto& info) { return std::string(info.param.name); });

// The reader of the report goes away while one case waits for its hook and another hangs: the
// program stops the hanging case as an interrupt would and fails, leaving neither a home nor a
// hook process.
TEST(StandardStreams, ABrokenPipeStopsTheCasesAndLeavesNothing) {
    const faults_test::FaultProcesses processes;
    const fs::path temp = processes.folder() / "tmp";
    fs::create_directory(temp);
    std::vector<kit::EnvVar> with_fault = temp_variables(temp);
    with_fault.push_back({"HOOK_FAULT", "check-wait-for-release,idle-hang"});
    with_fault.push_back(processes.variable());
    // The first case waits for the release below; the second hangs until it is killed.
    ProgramWithStreams program({Stream::null_device, Stream::pipe, Stream::file},
                               processes.folder(),
                               {"--gtest_filter=hook_chain.hook_check_clears_idle_ready:hook_chain."
                                "hook_idle_sets_idle_ready",
                                "--jobs=2", "--hook_timeout=0"},
                               with_fault);
    ASSERT_TRUE(program.started());
    // The report's first line names the hook executable.
    const std::string first = program.first_line(kWithin);
    ASSERT_TRUE(first.starts_with("hook executable: ")) << first;
    const auto until = Clock::now() + kWithin;
    while (processes.listed().size() < 2) {
        ASSERT_LT(Clock::now(), until) << "the two hooks did not start";
        ASSERT_FALSE(program.wait_for_end(10ms)) << program.error();
    }
    // Everything after this is written into a pipe that nobody reads.
    program.close_pipe();
    std::ofstream(processes.folder() / "release").put('\n');

    const std::optional<Ending> ending = program.wait_for_end(kWithin);
    ASSERT_TRUE(ending) << "still running after " << kWithin.count() << " s";
    EXPECT_TRUE(ending->exited_with(101)) << *ending;
#ifdef _WIN32
    // The C runtime's errno for a broken pipe differs between Windows and Wine.
    const std::string error = program.error();
    EXPECT_TRUE(error.starts_with(lost_report_start()) && error.find('\n') == error.size() - 1)
        << error;
#else
    EXPECT_EQ(program.error(), lost_report_line(EPIPE));
#endif
    EXPECT_EQ(faults_test::left_in(temp), std::vector<std::string>{})
        << "left in the temporary directory";
    EXPECT_EQ(processes.alive_after(std::chrono::milliseconds(5s)),
              std::vector<faults_test::FaultProcess>{})
        << "hook processes still alive";
}

}  // namespace
