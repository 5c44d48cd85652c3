// The whole check program while a hook hangs in one case and the others pass: its standard
// error, a pipe, names the hanging run, with its time and limit, long before the limit, and
// each round names every run going; a fast pass prints no such line.
#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "kit/files/path_text.hpp"
#include "kit/runner/slow_run_notice.hpp"
#include "kit/text/utf8.hpp"
#include "tests/faults/check_program.hpp"
#include "tests/faults/fault_processes.hpp"
#include "tests/faults/slow_run_line.hpp"
#include "tests/faults/stream_reader.hpp"
#include "tests/faults/temp_folder.hpp"

#ifdef _WIN32
#include "kit/platform/utf16_win32.hpp"
#include "kit/platform/win32_api.hpp"
#include "kit/platform/win32_handle.hpp"
#include "kit/process/child_environment_win32.hpp"
#include "kit/process/windows_command_line.hpp"
#else
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "tests/faults/spawn_lines.hpp"
#endif

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using faults_test::PipeEnd;
using faults_test::PipeReader;
using faults_test::StreamText;

// Far above the notice's first round, so that only a notice that never comes reaches it.
constexpr auto kLineWithin = 60s;
// For the program to end once it is told to, or once its cases are done.
constexpr auto kEndWithin = 60s;

// The faulty check program as a child of this test, its standard output and standard error on
// pipes of their own, with `env` set over this test's environment (no other HOOK_FAULT...
// variable of the test's). Killed when it goes, if it still runs.
class RunningProgram {
  public:
    RunningProgram(const std::vector<std::string>& args, const std::vector<kit::EnvVar>& env);
    ~RunningProgram();
    RunningProgram(const RunningProgram&) = delete;
    RunningProgram& operator=(const RunningProgram&) = delete;

    bool started() const;

    // The exit code (-1 for an end by a signal), once both streams have ended within `limit`
    // and the program was reaped.
    std::optional<int> wait_for_end(std::chrono::milliseconds limit) {
        const auto until = Clock::now() + limit;
        const auto left = [&] {
            return std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now());
        };
        if (stdout_.ended_within(left()) && stderr_.ended_within(left())) {
            reap();
        }
        return exit_code_;
    }

    StreamText& standard_output() { return stdout_; }
    StreamText& standard_error() { return stderr_; }

  private:
    void read_streams(PipeEnd out, PipeEnd err) {
        out_reader_.emplace(std::move(out), stdout_);
        err_reader_.emplace(std::move(err), stderr_);
    }
    void reap();

#ifdef _WIN32
    PROCESS_INFORMATION process_{};
#else
    pid_t pid_ = -1;
#endif
    std::optional<int> exit_code_;
    StreamText stdout_;
    StreamText stderr_;
    std::optional<PipeReader> out_reader_;
    std::optional<PipeReader> err_reader_;
};

#ifdef _WIN32

std::wstring wide(std::string_view utf8) {
    std::wstring text;
    if (kit::widen_utf8(utf8, text)) {
        ADD_FAILURE() << "not UTF-8: " << utf8;
    }
    return text;
}

RunningProgram::RunningProgram(const std::vector<std::string>& args,
                               const std::vector<kit::EnvVar>& env) {
    std::vector<kit::EnvVar> vars = {{"HOOK_FAULT", ""}, {"HOOK_FAULT_RELEASE", ""}};
    vars.insert(vars.end(), env.begin(), env.end());
    std::wstring block;
    if (const std::error_code error = kit::win32::child_environment(vars, block)) {
        ADD_FAILURE() << "cannot make the program's environment: " << error.message();
        return;
    }
    std::vector<std::wstring> wide_args;
    for (const std::string& arg : args) {
        wide_args.push_back(wide(arg));
    }
    std::wstring line =
        kit::windows_command_line(faults_test::kFaultyCheckProgram.wstring(), wide_args);

    SECURITY_ATTRIBUTES inheritable{sizeof inheritable, nullptr, TRUE};
    HANDLE ends[4] = {};
    if (!CreatePipe(&ends[0], &ends[1], &inheritable, 0) ||
        !CreatePipe(&ends[2], &ends[3], &inheritable, 0)) {
        ADD_FAILURE() << "cannot make the program's pipes: error " << GetLastError();
        return;
    }
    PipeEnd out_read(ends[0]), out_write(ends[1]), err_read(ends[2]), err_write(ends[3]);
    SetHandleInformation(out_read.get(), HANDLE_FLAG_INHERIT, 0);
    SetHandleInformation(err_read.get(), HANDLE_FLAG_INHERIT, 0);
    const kit::Win32Handle input(CreateFileW(L"NUL", GENERIC_READ,
                                             FILE_SHARE_READ | FILE_SHARE_WRITE, &inheritable,
                                             OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = input.get();
    startup.hStdOutput = out_write.get();
    startup.hStdError = err_write.get();
    if (!CreateProcessW(nullptr, line.data(), nullptr, nullptr, TRUE, CREATE_UNICODE_ENVIRONMENT,
                        block.data(), nullptr, &startup, &process_)) {
        ADD_FAILURE() << "cannot start the check program: error " << GetLastError();
        process_ = {};
    }
    // The writing ends close here: the streams end once the program and its children let go.
    read_streams(std::move(out_read), std::move(err_read));
}

RunningProgram::~RunningProgram() {
    if (started() && !exit_code_) {
        TerminateProcess(process_.hProcess, 1);
        reap();
    }
    // The readers end once the program and whatever holds its pipes are gone.
    if (started()) {
        CloseHandle(process_.hThread);
        CloseHandle(process_.hProcess);
    }
}

bool RunningProgram::started() const {
    return process_.hProcess != nullptr;
}

void RunningProgram::reap() {
    WaitForSingleObject(process_.hProcess, INFINITE);
    DWORD code = 0;
    GetExitCodeProcess(process_.hProcess, &code);
    exit_code_ = static_cast<int>(code);
}

#else

RunningProgram::RunningProgram(const std::vector<std::string>& args,
                               const std::vector<kit::EnvVar>& env) {
    std::vector<std::string> env_text;
    for (const kit::EnvVar& var : env) {
        env_text.push_back(var.name + "=" + var.value);
    }
    const faults_test::SpawnLines lines(faults_test::kFaultyCheckProgram, args, env_text);

    int out[2] = {-1, -1};
    int err[2] = {-1, -1};
    if (pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0) {
        ADD_FAILURE() << "cannot make the program's pipes: " << std::strerror(errno);
        return;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, err[1], STDERR_FILENO);
    const int rc = faults_test::spawn_with_default_signals(lines, actions, pid_);
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    ::close(err[1]);
    read_streams(PipeEnd(out[0]), PipeEnd(err[0]));
    if (rc != 0) {
        pid_ = -1;
        ADD_FAILURE() << lines.program() << ": " << std::strerror(rc);
    }
}

RunningProgram::~RunningProgram() {
    if (started() && !exit_code_) {
        kill(pid_, SIGKILL);
        reap();
    }
    // The readers end once the program and whatever holds its pipes are gone.
}

bool RunningProgram::started() const {
    return pid_ > 0;
}

void RunningProgram::reap() {
    int status = 0;
    while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    exit_code_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

#endif

// Ends the hangs the fault hook has listed, so that their cases fail and the program ends with
// its report: the report is not what these tests are about, and Wine cannot aim a console event
// at the program alone.
void end_hangs(const faults_test::FaultProcesses& processes) {
    for (const faults_test::FaultProcess& process : processes.listed()) {
        faults_test::kill_fault_process(process);
    }
}

constexpr std::string_view kNotice = "still running: ";

struct SlowRun {
    const char* name;
    std::string fault;              // HOOK_FAULT
    std::vector<std::string> args;  // besides the filter
    std::string filter;             // a --gtest_filter value, or nothing for all seven
    std::string line_end;           // each notice line after its seconds
    std::size_t rounds = 0;         // how many rounds to wait for
};

void PrintTo(const SlowRun& row, std::ostream* os) {
    *os << row.name;
}

// hook-idle hangs with the fault; of these five cases only hook_idle_sets_idle_ready runs it.
const std::string kOneHangs =
    "hook_chain.hook_check_*:hook_chain.hook_idle_sets_idle_ready:"
    "hook_chain.session_cache_populated_on_lookup";
// Each notice line before its seconds.
constexpr std::string_view kHangingRun =
    "still running: hook_chain.hook_idle_sets_idle_ready, hook-idle for ";

class SlowRuns : public testing::TestWithParam<SlowRun> {};

TEST_P(SlowRuns, NameOnStandardErrorEachRunThatLasts) {
    const SlowRun& row = GetParam();
    const faults_test::FaultProcesses processes;  // kills a hang this test leaves
    std::vector<std::string> args = row.args;
    if (!row.filter.empty()) {
        args.push_back("--gtest_filter=" + row.filter);
    }
    RunningProgram program(
        args, faults_test::with_temp_in(processes.folder() / "tmp",
                                        {{"HOOK_FAULT", row.fault}, processes.variable()}));
    ASSERT_TRUE(program.started());

    if (row.rounds == 0) {
        const std::optional<int> exit_code = program.wait_for_end(kEndWithin);
        ASSERT_TRUE(exit_code) << "still running after " << kEndWithin.count() << " s";
        EXPECT_EQ(*exit_code, 0) << program.standard_output().text()
                                 << program.standard_error().text();
        EXPECT_FALSE(kit::contains(program.standard_error().text(), kNotice));
        EXPECT_FALSE(kit::contains(program.standard_output().text(), kNotice));
        return;
    }

    // Read from the pipe while the hook still hangs: a line that waits in a buffer until the
    // program ends never comes in time.
    const std::vector<std::string> lines =
        program.standard_error().lines_starting(kHangingRun, row.rounds, kLineWithin);
    const bool came_while_running = !program.standard_error().ended_within(0ms);
    end_hangs(processes);
    const std::optional<int> exit_code = program.wait_for_end(kEndWithin);
    EXPECT_TRUE(exit_code) << "still running " << kEndWithin.count() << " s after its hang ended";
    ASSERT_GE(lines.size(), row.rounds) << "standard error:\n"
                                        << program.standard_error().text() << "standard output:\n"
                                        << program.standard_output().text();
    EXPECT_TRUE(came_while_running) << "the notice came only when the program ended";
    // Each round names the run anew, with its time in whole seconds, from the first round on
    // and a round later each time.
    for (std::size_t round = 0; round < row.rounds; ++round) {
        const std::optional<long> seconds =
            faults_test::seconds_between(lines[round], kHangingRun, row.line_end);
        ASSERT_TRUE(seconds) << lines[round];
        const auto least = kit::kSlowRunNotice * static_cast<long>(round + 1);
        EXPECT_GE(*seconds, least.count()) << lines[round];
        EXPECT_LT(*seconds, std::chrono::seconds(kLineWithin).count()) << lines[round];
    }
    // The notice goes to standard error only, beside the report, never into it.
    EXPECT_FALSE(kit::contains(program.standard_output().text(), kNotice));
}

// One hook-idle hangs while four other cases pass, and the notice names it with the run's limit.
const SlowRun kSlowRuns[] = {
    {"HangAgainstTheDefaultLimit", "idle-hang", {}, kOneHangs, " s of 60 s\n", 1},
    {"HangAgainstALimitOf45", "idle-hang", {"--hook_timeout=45"}, kOneHangs, " s of 45 s\n", 1},
    {"HangWithNoLimitTwoRounds", "idle-hang", {"--hook_timeout=0"}, kOneHangs, " s, no limit\n", 2},
    // Each case inside its own test, on the program's main thread.
    {"HangWithOneCaseAtATime", "idle-hang", {"--jobs=1"}, kOneHangs, " s of 60 s\n", 1},
    // The seven cases against the stand-in: each run is over long before a notice is due.
    {"FastPassSaysNothing", "", {}, "", "", 0},
};

INSTANTIATE_TEST_SUITE_P(Notice, SlowRuns, testing::ValuesIn(kSlowRuns),
                         [](const auto& info) { return std::string(info.param.name); });

// Two cases at a time, in table order: hook_check_clears_idle_ready waits in its hook-check for
// the test's release while hook_idle_leaves_messages_for_poll hangs in hook-idle; once released,
// the first makes way for hook_idle_sets_idle_ready, whose hook-idle hangs too.
const std::string kSecondHangAfterRelease =
    "hook_chain.hook_check_clears_idle_ready:hook_chain.hook_idle_leaves_messages_for_poll:"
    "hook_chain.hook_idle_sets_idle_ready";
constexpr std::string_view kFirstHang =
    "still running: hook_chain.hook_idle_leaves_messages_for_poll, hook-idle for ";
constexpr std::string_view kNoLimit = " s, no limit\n";

// A run that starts just after a round, a few moments short of kSlowRunNotice at the next one,
// is named in that next round with its own time, beside the run that keeps the rounds going;
// not a round later.
TEST(SlowRunRounds, NameEveryRunGoingEachWithItsOwnTime) {
    const faults_test::FaultProcesses processes;  // kills the hangs this test leaves
    RunningProgram program(
        {"--jobs=2", "--hook_timeout=0", "--gtest_filter=" + kSecondHangAfterRelease},
        faults_test::with_temp_in(
            processes.folder() / "tmp",
            {{"HOOK_FAULT", "check-wait-for-release,idle-hang"}, processes.variable()}));
    ASSERT_TRUE(program.started());
    StreamText& error = program.standard_error();

    // The first round is out: the second hang starts now, a whole round before the next one.
    ASSERT_EQ(error.lines_starting(kFirstHang, 1, kLineWithin).size(), 1u) << error.text();
    std::ofstream(processes.folder() / "release").put('\n');
    // The waiting hook-check, the first hang and the second are listed.
    const auto until = Clock::now() + kLineWithin;
    while (processes.listed().size() < 3) {
        ASSERT_LT(Clock::now(), until) << "the second hang did not start\n" << error.text();
        ASSERT_FALSE(program.wait_for_end(10ms)) << error.text();
    }
    const std::size_t rounds_before = error.lines_starting(kFirstHang).size();
    const bool named = !error.lines_starting(kHangingRun, 1, kLineWithin).empty();
    const std::vector<std::string> notices = error.lines_starting(kNotice);
    end_hangs(processes);
    EXPECT_TRUE(program.wait_for_end(kEndWithin)) << "still running after its hangs ended";
    ASSERT_TRUE(named) << error.text();

    // The round after those the test had seen names the first hang, then the second, which
    // entered later; each with the time of its own run.
    std::size_t first_hang_lines = 0;
    std::size_t at = 0;
    while (at < notices.size() && first_hang_lines < rounds_before + 1) {
        first_hang_lines += notices[at++].starts_with(kFirstHang) ? 1 : 0;
    }
    ASSERT_EQ(first_hang_lines, rounds_before + 1) << error.text();
    ASSERT_LT(at, notices.size()) << error.text();
    const std::optional<long> first =
        faults_test::seconds_between(notices[at - 1], kFirstHang, kNoLimit);
    const std::optional<long> second =
        faults_test::seconds_between(notices[at], kHangingRun, kNoLimit);
    ASSERT_TRUE(first && second) << "a round without the second hang:\n" << error.text();
    // The second started after the first round, when the first had lasted a whole round.
    EXPECT_GE(*first - *second, kit::kSlowRunNotice.count()) << error.text();
}

}  // namespace
