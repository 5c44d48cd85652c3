// Windows-only behaviour of kit::ChildProcess: the command line, the environment block, the
// handles a child inherits, exit codes and error texts, run against win32_child.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <gtest/gtest.h>
#include <windows.h>

#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "kit/process/child_process.hpp"

namespace {
namespace fs = std::filesystem;

// The test child lies beside this test program.
fs::path child_path() {
    std::wstring buffer(MAX_PATH, L'\0');
    const DWORD length = GetModuleFileNameW(nullptr, buffer.data(), MAX_PATH);
    buffer.resize(length);
    return fs::path(buffer).parent_path() / L"win32_child.exe";
}

void run_child(const kit::ChildSpec& request, std::string_view input, kit::ChildOutput& output) {
    kit::ChildProcess child;
    const std::error_code started = child.start(request);
    ASSERT_FALSE(started) << started.message();
    const std::error_code written = child.write_input(input);
    ASSERT_FALSE(written) << written.message();
    child.close_input();
    const std::error_code collected = child.collect(output);
    ASSERT_FALSE(collected) << collected.message();
}

kit::ChildOutput run_child(std::vector<std::string> args, std::vector<kit::EnvVar> env = {},
                           std::string_view input = {}) {
    kit::ChildOutput output;
    run_child({child_path(), std::move(args), std::move(env)}, input, output);
    return output;
}

std::string nul_terminated(const std::vector<std::string>& parts) {
    std::string joined;
    for (const std::string& part : parts) {
        joined.append(part).push_back('\0');
    }
    return joined;
}

std::string handle_number(HANDLE handle) {
    return std::to_string(reinterpret_cast<std::uintptr_t>(handle));
}

// An inheritable event: the probe for handles that reach a child. A child that holds it sets it.
class InheritableEvent {
  public:
    InheritableEvent() {
        SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
        handle_ = CreateEventW(&inherit, TRUE, FALSE, nullptr);
    }
    InheritableEvent(const InheritableEvent&) = delete;
    InheritableEvent& operator=(const InheritableEvent&) = delete;
    ~InheritableEvent() {
        if (handle_ != nullptr) {
            CloseHandle(handle_);
        }
    }
    HANDLE get() const { return handle_; }
    bool was_set() const { return WaitForSingleObject(handle_, 0) == WAIT_OBJECT_0; }

  private:
    HANDLE handle_ = nullptr;
};

struct QuotingCase {
    const char* name;
    std::vector<std::string> args;
};

// Parameters print as their names, which ctest shows in place of the index.
void PrintTo(const QuotingCase& c, std::ostream* os) {
    *os << c.name;
}

class ArgumentQuoting : public testing::TestWithParam<QuotingCase> {};

// Both parsers a child may use, the C runtime's and CommandLineToArgvW, get every argument back.
TEST_P(ArgumentQuoting, RoundTripsThroughTheChild) {
    std::vector<std::string> args = {"args"};
    args.insert(args.end(), GetParam().args.begin(), GetParam().args.end());
    kit::ChildOutput output;
    ASSERT_NO_FATAL_FAILURE(output = run_child(args));
    EXPECT_EQ(output.exit_code, 0);
    EXPECT_EQ(output.out, nul_terminated(GetParam().args)) << "C runtime argv";
    EXPECT_EQ(output.err, nul_terminated(GetParam().args)) << "CommandLineToArgvW";
}

INSTANTIATE_TEST_SUITE_P(
    Arguments, ArgumentQuoting,
    testing::Values(
        QuotingCase{"plain", {"deliver", "chain-agent", "test-sender"}},
        QuotingCase{"spaces", {"two words", " leading", "trailing "}},
        QuotingCase{"empty", {"", "between", ""}},
        QuotingCase{"quotation_marks", {"say \"hi\"", "\"", "\"\""}},
        QuotingCase{"trailing_backslash", {"C:\\dir\\", "C:\\my dir\\", "\\\\"}},
        QuotingCase{"backslashes_before_quote", {"a\\\"b", "a\\\\\"b", "\\\"quoted\\\""}},
        QuotingCase{"backslashes_inside", {"C:\\Program Files\\x", "a\\\\b", "\\\\server\\share"}},
        QuotingCase{"tab_and_line_feed", {"a\tb", "line\nbreak"}},
        QuotingCase{"non_ascii",
                    {"Gr\xc3\xbc\xc3\x9f"
                     "e",
                     "\xe6\x97\xa5\xe6\x9c\xac \xf0\x9f\x93\xa8"}}));

struct EnvironmentCase {
    const char* name;
    std::vector<kit::EnvVar> extra;
    std::string expected;  // the child's entries named HOOK_CHAIN_PROBE in any case
};

void PrintTo(const EnvironmentCase& c, std::ostream* os) {
    *os << c.name;
}

// The test process holds hook_chain_probe in lower case; Windows names ignore case.
class EnvironmentBlock : public testing::TestWithParam<EnvironmentCase> {
  protected:
    void SetUp() override { SetEnvironmentVariableW(L"hook_chain_probe", L"inherited"); }
    void TearDown() override { SetEnvironmentVariableW(L"hook_chain_probe", nullptr); }
};

TEST_P(EnvironmentBlock, SetsVariablesOverTheInheritedOnes) {
    kit::ChildOutput output;
    ASSERT_NO_FATAL_FAILURE(output = run_child({"env", "HOOK_CHAIN_PROBE"}, GetParam().extra));
    EXPECT_EQ(output.out, GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Variables, EnvironmentBlock,
    testing::Values(EnvironmentCase{"inherited_unchanged", {}, "hook_chain_probe=inherited\n"},
                    EnvironmentCase{"replaced_whatever_the_case",
                                    {{"HOOK_CHAIN_PROBE", "set"}},
                                    "HOOK_CHAIN_PROBE=set\n"},
                    EnvironmentCase{"last_setting_wins",
                                    {{"HOOK_CHAIN_PROBE", "first"}, {"Hook_Chain_Probe", "second"}},
                                    "Hook_Chain_Probe=second\n"},
                    EnvironmentCase{"non_ascii_value",
                                    {{"HOOK_CHAIN_PROBE", "C:\\Users\\J\xc3\xbcrgen\\.kvt"}},
                                    "HOOK_CHAIN_PROBE=C:\\Users\\J\xc3\xbcrgen\\.kvt\n"}));

struct ExitCase {
    const char* name;
    const char* code;
    std::int32_t expected;
};

void PrintTo(const ExitCase& c, std::ostream* os) {
    *os << c.name;
}

class ExitCode : public testing::TestWithParam<ExitCase> {};

// GetExitCodeProcess's 32 bits, read as signed: crash codes (NTSTATUS) come out negative.
TEST_P(ExitCode, IsTheChildsCodeAsSigned32Bits) {
    kit::ChildOutput output;
    ASSERT_NO_FATAL_FAILURE(output = run_child({"exit", GetParam().code}));
    EXPECT_EQ(output.exit_code, GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(Codes, ExitCode,
                         testing::Values(ExitCase{"zero", "0", 0}, ExitCase{"three", "3", 3},
                                         ExitCase{"access_violation", "0xC0000005", -1073741819},
                                         ExitCase{"all_bits", "0xFFFFFFFF", -1}));

TEST(InheritedHandles, AreTheThreePipesOnly) {
    const InheritableEvent probe;
    ASSERT_NE(probe.get(), nullptr);
    kit::ChildOutput output;
    ASSERT_NO_FATAL_FAILURE(output = run_child({"handles", handle_number(probe.get())}));
    EXPECT_EQ(output.exit_code, 0);
    EXPECT_EQ(output.out, "pipe pipe pipe");
    EXPECT_FALSE(probe.was_set()) << "an inheritable handle of the parent reached the child";
}

// The probe above could pass for the wrong reason if inherited handles were never usable in the
// child; started without a handle list, the same child must find and set the event.
TEST(InheritedHandles, ProbeSeesAHandleInheritedWithoutAList) {
    const InheritableEvent probe;
    ASSERT_NE(probe.get(), nullptr);
    std::wstring program = child_path().native();
    std::wstring line = L"\"" + program + L"\" handles " +
                        std::to_wstring(reinterpret_cast<std::uintptr_t>(probe.get()));
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION info{};
    ASSERT_TRUE(CreateProcessW(program.c_str(), line.data(), nullptr, nullptr, TRUE,
                               CREATE_NO_WINDOW, nullptr, nullptr, &startup, &info));
    WaitForSingleObject(info.hProcess, INFINITE);
    CloseHandle(info.hThread);
    CloseHandle(info.hProcess);
    EXPECT_TRUE(probe.was_set());
}

// A child that fills both pipes in turns blocks for good unless both are read at once.
TEST(OutputPipes, AreDrainedTogether) {
    constexpr int kBytes = 1 << 20;
    kit::ChildOutput output;
    ASSERT_NO_FATAL_FAILURE(output = run_child({"flood", std::to_string(kBytes)}));
    EXPECT_EQ(output.exit_code, 0);
    EXPECT_EQ(output.out, std::string(kBytes, 'x'));
    EXPECT_EQ(output.err, std::string(kBytes, 'x'));
}

// The child runs in a job of its own from its first instruction, and a hook that uses jobs itself
// can still put its processes into jobs of their own: jobs nest (Windows 8 and later, Wine 8).
TEST(ProcessTree, TheChildIsInItsOwnJobAndMayNestJobs) {
    kit::ChildOutput output;
    ASSERT_NO_FATAL_FAILURE(output = run_child({"jobs"}));
    EXPECT_EQ(output.exit_code, 0);
    EXPECT_EQ(output.out, "in-job=1 nested=ok");
}

// Without a tree of its own the child shares this process's job, or lack of one.
TEST(ProcessTree, WithoutATreeOfItsOwnTheChildStaysInThisProcesssJob) {
    BOOL in_job = FALSE;
    ASSERT_TRUE(IsProcessInJob(GetCurrentProcess(), nullptr, &in_job));
    kit::ChildOutput output;
    ASSERT_NO_FATAL_FAILURE(run_child({child_path(), {"jobs"}, {}, false}, {}, output));
    EXPECT_TRUE(output.out.starts_with(in_job ? "in-job=1" : "in-job=0")) << output.out;
}

struct StartFailureCase {
    const char* name;
    kit::ChildSpec request;
    DWORD expected;
};

void PrintTo(const StartFailureCase& c, std::ostream* os) {
    *os << c.name;
}

class StartFailure : public testing::TestWithParam<StartFailureCase> {};

// The description is the system's message text on one line, as it goes into a stop message.
TEST_P(StartFailure, ReportsTheSystemsText) {
    kit::ChildProcess child;
    const std::error_code error = child.start(GetParam().request);
    ASSERT_TRUE(error);
    EXPECT_EQ(error.value(), static_cast<int>(GetParam().expected));
    const std::string text = error.message();
    EXPECT_FALSE(text.empty());
    EXPECT_EQ(text.find_first_of("\r\n"), std::string::npos) << text;
    EXPECT_NE(text.back(), ' ') << text;
    EXPECT_EQ(text.find("Unknown error"), std::string::npos) << text;
}

INSTANTIATE_TEST_SUITE_P(
    Failures, StartFailure,
    testing::Values(StartFailureCase{"missing_program",
                                     {child_path().parent_path() / "no-such-hook.exe", {}, {}},
                                     ERROR_FILE_NOT_FOUND},
                    StartFailureCase{"ill_formed_utf8_argument",
                                     {child_path(),
                                      {"args",
                                       "f\xff"
                                       "o"},
                                      {}},
                                     ERROR_NO_UNICODE_TRANSLATION},
                    StartFailureCase{"ill_formed_utf8_variable",
                                     {child_path(), {"args"}, {{"HOOK_CHAIN_PROBE", "\xc3"}}},
                                     ERROR_NO_UNICODE_TRANSLATION}));

// Callers may compare with the portable condition, as on POSIX.
TEST(MissingProgram, ComparesEqualToNoSuchFile) {
    kit::ChildProcess child;
    const std::error_code error =
        child.start({child_path().parent_path() / "no-such-hook.exe", {}, {}});
    EXPECT_EQ(error, std::errc::no_such_file_or_directory) << error.message();
}

// Lets `count` threads go on together once the last of them has arrived. Not std::latch: the
// latch of GCC 12's libstdc++ for MinGW waits through its atomic-wait pool, which lost a wake-up
// under Wine and left two of eight threads waiting for good (seen in a CI run, both threads in
// std::latch::wait under pthread_cond_wait while the other six had finished).
class StartGate {
  public:
    explicit StartGate(int count) : left_(count) {}

    void arrive_and_wait() {
        std::unique_lock lock(mutex_);
        if (--left_ == 0) {
            opened_.notify_all();
            return;
        }
        opened_.wait(lock, [this] { return left_ == 0; });
    }

  private:
    std::mutex mutex_;
    std::condition_variable opened_;
    int left_;
};

// Eight threads run children at once. Each child must see only its own input, environment and
// exit code, and none may hold a handle of another thread: every thread's inheritable event is
// passed to every child, and none may end up set.
TEST(ConcurrentRuns, OnEightThreadsStayApart) {
    constexpr int kThreads = 8;
    constexpr int kRunsPerThread = 4;
    std::vector<InheritableEvent> probes(kThreads);
    std::vector<std::string> probe_args;
    for (const InheritableEvent& probe : probes) {
        ASSERT_NE(probe.get(), nullptr);
        probe_args.push_back(handle_number(probe.get()));
    }
    struct Result {
        std::string expected_out, out, expected_err, err;
        std::int32_t expected_code = 0, code = -1;
        std::string failure;
    };
    std::vector<Result> results(kThreads * kRunsPerThread);
    StartGate start_together(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            start_together.arrive_and_wait();
            for (int r = 0; r < kRunsPerThread; ++r) {
                Result& result = results[t * kRunsPerThread + r];
                const std::string role =
                    "thread-" + std::to_string(t) + "-run-" + std::to_string(r);
                result.expected_out =
                    "{\"session_id\":\"" + role + "\"}" + std::string(t * 5000, 'p');
                result.expected_err = role;
                result.expected_code = t * 10 + r;
                std::vector<std::string> args = {"echo", std::to_string(result.expected_code)};
                args.insert(args.end(), probe_args.begin(), probe_args.end());
                kit::ChildProcess child;
                kit::ChildOutput output;
                std::error_code error =
                    child.start({child_path(), args, {{"HOOK_CHAIN_ROLE", role}}});
                if (!error) {
                    error = child.write_input(result.expected_out);
                }
                if (!error) {
                    child.close_input();
                    error = child.collect(output);
                }
                if (error) {
                    result.failure = error.message();
                    continue;
                }
                result.out = std::move(output.out);
                result.err = std::move(output.err);
                result.code = output.exit_code;
            }
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    for (const Result& result : results) {
        EXPECT_EQ(result.failure, "");
        EXPECT_EQ(result.out, result.expected_out);
        EXPECT_EQ(result.err, result.expected_err);
        EXPECT_EQ(result.code, result.expected_code) << result.expected_err;
    }
    for (int t = 0; t < kThreads; ++t) {
        EXPECT_FALSE(probes[t].was_set()) << "the event of thread " << t << " reached a child";
    }
}

}  // namespace
