// What a run hands its case: one record before the child starts and the same record as the run
// ended, before any stop the run causes, for every way a run can end.
#include <gtest/gtest.h>

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "kit/core/checks.hpp"
#include "kit/core/stop.hpp"
#include "kit/files/file_io.hpp"
#include "kit/files/native_files.hpp"
#include "kit/files/path_text.hpp"
#include "kit/invocation/hook_run.hpp"
#include "kit/invocation/run_context.hpp"
#include "kit/runner/exit_text.hpp"
#include "kit/runner/run_log.hpp"
#include "kit/sandbox/sandbox_home.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

struct CollectedOutput {
    std::string out;
    std::string err;
};

// A case that only records what its runs hand it. Given a file, it kills the run's tree once the
// child has made that file, as an interruption of the case does.
class RecordingContext final : public kit::RunContext {
  public:
    explicit RecordingContext(kit::RunLimits limits, fs::path kill_at = {})
        : limits_(limits), kill_at_(std::move(kill_at)) {}
    ~RecordingContext() {
        if (killer_.joinable()) {
            killer_.join();
        }
    }

    const kit::RunLimits& limits() const override { return limits_; }
    std::size_t run_starting(const kit::RunRecord& run) override {
        starts.push_back(run);
        return starts.size() - 1;
    }
    void child_started(std::size_t index, std::chrono::steady_clock::time_point started,
                       std::function<void()> kill_tree) override {
        EXPECT_EQ(index, starts.size() - 1);
        EXPECT_TRUE(kill_tree);
        child_starts.push_back(started);
        if (!kill_at_.empty()) {
            killer_ = std::thread([file = kill_at_, kill = std::move(kill_tree)] {
                // Far above any load; the run's own limit ends a child that never makes it.
                const auto give_up = std::chrono::steady_clock::now() + 30s;
                while (kit::entry_kind(file) != kit::EntryKind::file &&
                       std::chrono::steady_clock::now() < give_up) {
                    std::this_thread::sleep_for(5ms);
                }
                kill();
            });
        }
    }
    void output_collected(std::size_t index, std::string_view out, std::string_view err) override {
        EXPECT_EQ(index, starts.size() - 1);
        EXPECT_EQ(ends.size(), index) << "after the run ended";
        outputs.push_back({std::string(out), std::string(err)});
    }
    void run_ended(std::size_t index, const kit::RunRecord& run) override {
        EXPECT_EQ(index, starts.size() - 1);
        ends.push_back(run);
    }

    std::vector<kit::RunRecord> starts;
    std::vector<std::chrono::steady_clock::time_point> child_starts;
    std::vector<CollectedOutput> outputs;
    std::vector<kit::RunRecord> ends;

  private:
    kit::RunLimits limits_;
    fs::path kill_at_;
    std::thread killer_;
};

struct RecordedRun {
    const char* name;
    const char* child_mode;  // what test_child does; see test_child.cpp
    bool program_exists;
    std::optional<std::chrono::milliseconds> deadline;
    kit::RunEnd end;
    std::optional<std::int32_t> exit_code;
    const char* stdout_start;  // the start of what the child wrote, decoded
    bool stops;                // the run stops the case
    bool killed_by_the_case = false;
    // The start of the bytes as the child wrote them, which the case is handed once; none for
    // a run that was never collected.
    std::optional<std::string_view> raw_stdout_start = std::nullopt;
    const char* exit_text = "";  // how a run line names its exit code
};

void PrintTo(const RecordedRun& row, std::ostream* out) {
    *out << row.name;
}

class RunRecords : public testing::TestWithParam<RecordedRun> {};

TEST_P(RunRecords, ReachTheCaseOnceAtTheStartAndOnceAsTheRunEnded) {
    const RecordedRun& row = GetParam();
    const kit::SandboxHome home = kit::create_sandbox_home();
    if (*row.child_mode != '\0') {
        ASSERT_FALSE(kit::write_file(home.path() / "child-mode", row.child_mode));
    }
    const fs::path program =
        row.program_exists ? fs::path(TEST_CHILD_PATH) : home.path() / "no-such-hook";
    RecordingContext context({.deadline = row.deadline},
                             row.killed_by_the_case ? home.path() / "child-hanging" : fs::path());
    std::optional<kit::CaseStop> stop;
    {
        const kit::CaseSlotScope<kit::RunContext> installed(context);
        try {
            kit::HookExecutable(program).run_deliver(home.path(), "chain-agent", "sender",
                                                     "message\n");
        } catch (kit::CaseStop& caught) {
            stop = std::move(caught);
        }
    }
    EXPECT_EQ(stop.has_value(), row.stops) << (stop ? stop->message : "");

    ASSERT_EQ(context.starts.size(), 1u);
    ASSERT_EQ(context.ends.size(), 1u);
    const kit::RunRecord& start = context.starts.front();
    EXPECT_EQ(start.request.program, program);
    EXPECT_EQ(start.request.args, (std::vector<std::string>{"deliver", "chain-agent", "sender"}));
    ASSERT_EQ(start.request.extra_env.size(), 3u);
    EXPECT_EQ(start.request.extra_env[0].name, "HOME");
    EXPECT_EQ(start.request.extra_env[0].value, kit::path_to_utf8(home.path()));
    EXPECT_EQ(start.input, "message\n");
    EXPECT_EQ(start.home, home.path());
    EXPECT_EQ(start.end, kit::RunEnd::not_started);

    const kit::RunRecord& end = context.ends.front();
    EXPECT_EQ(end.request.args, start.request.args);
    EXPECT_EQ(end.input, start.input);
    EXPECT_EQ(end.end, row.end);
    EXPECT_EQ(end.exit_code, row.exit_code);
    EXPECT_TRUE(end.stdout_text.starts_with(row.stdout_start)) << end.stdout_text;
    ASSERT_EQ(context.outputs.size(), row.raw_stdout_start ? 1u : 0u);
    if (row.raw_stdout_start) {
        EXPECT_TRUE(context.outputs.front().out.starts_with(*row.raw_stdout_start))
            << context.outputs.front().out;
    }
    if (end.exit_code) {
        EXPECT_EQ(kit::exit_text(*end.exit_code), row.exit_text);
    }
    EXPECT_EQ(context.child_starts.size(), row.end == kit::RunEnd::not_started ? 0u : 1u);
    if (row.end == kit::RunEnd::killed) {
        EXPECT_FALSE(end.killed.empty());
        EXPECT_EQ(stop->message, "deliver failed: " + end.killed);
        EXPECT_GE(end.elapsed, *row.deadline);
    } else {
        EXPECT_EQ(end.killed, "");
    }
}

#ifdef _WIN32
constexpr std::int32_t kKilledCode = 1067;
constexpr const char* kKilledText = "killed by the check program (exit code 1067)";
#else
constexpr std::int32_t kKilledCode = -9;
constexpr const char* kKilledText = "killed by signal 9 (SIGKILL)";
#endif

const RecordedRun kRecordedRuns[] = {
    {"exited", "", true, 60s, kit::RunEnd::exited, 0, "arg=deliver\n", false, false,
     "arg=deliver\n", "exit 0"},
    {"exited_with_a_code", "exit:3", true, 60s, kit::RunEnd::exited, 3, "", false, false, "",
     "exit 3"},
    // The record decodes the bytes; the case is handed them as they were, NUL and all.
    {"exited_with_bytes_that_are_not_utf_8", "bytes:66ff6f005c0a", true, 60s, kit::RunEnd::exited,
     0, "f\xEF\xBF\xBDo", false, false, std::string_view("f\xFFo\0\\\n", 6), "exit 0"},
    {"killed_at_the_deadline", "hang", true, 300ms, kit::RunEnd::killed, std::nullopt, "", true,
     false, ""},
    // Killed by the case, as an interruption kills it: the run exits with the code the kill
    // gives, which the record keeps, and a run line says it was killed.
    {"killed_by_the_case", "marked-hang", true, 60s, kit::RunEnd::exited, kKilledCode, "", false,
     true, "", kKilledText},
    {"not_started", "", false, 60s, kit::RunEnd::not_started, std::nullopt, "", true},
};

INSTANTIATE_TEST_SUITE_P(Ends, RunRecords, testing::ValuesIn(kRecordedRuns),
                         [](const testing::TestParamInfo<RecordedRun>& info) {
                             return std::string(info.param.name);
                         });

// How a run line words an exit code, for either platform's codes on any platform.
struct ExitWording {
    const char* name;
    kit::ExitCodes codes;
    std::int32_t exit_code;
    const char* text;
};

class ExitWordings : public testing::TestWithParam<ExitWording> {};

TEST_P(ExitWordings, NameTheSignalOrTheKill) {
    EXPECT_EQ(kit::exit_text(GetParam().exit_code, GetParam().codes), GetParam().text);
}

INSTANTIATE_TEST_SUITE_P(
    Codes, ExitWordings,
    testing::Values(
        ExitWording{"posix_zero", kit::ExitCodes::posix, 0, "exit 0"},
        ExitWording{"posix_code", kit::ExitCodes::posix, 125, "exit 125"},
        ExitWording{"posix_sigkill", kit::ExitCodes::posix, -9, "killed by signal 9 (SIGKILL)"},
        ExitWording{"posix_sigsegv", kit::ExitCodes::posix, -11, "killed by signal 11 (SIGSEGV)"},
        ExitWording{"posix_sigsys", kit::ExitCodes::posix, -31, "killed by signal 31 (SIGSYS)"},
        // Real-time signals have no name of their own.
        ExitWording{"posix_realtime", kit::ExitCodes::posix, -34, "killed by signal 34"},
        ExitWording{"posix_lowest", kit::ExitCodes::posix, std::numeric_limits<std::int32_t>::min(),
                    "killed by signal 2147483648"},
        ExitWording{"posix_1067", kit::ExitCodes::posix, 1067, "exit 1067"},
        ExitWording{"windows_killed", kit::ExitCodes::windows, 1067,
                    "killed by the check program (exit code 1067)"},
        ExitWording{"windows_negative", kit::ExitCodes::windows, -9, "exit -9"},
        ExitWording{"windows_ntstatus", kit::ExitCodes::windows, -1073741819, "exit -1073741819"}),
    [](const auto& info) { return std::string(info.param.name); });

// The line under a run's command in a failed case's report, for a run that ended by itself.
struct RunEndLine {
    const char* name;
    std::int32_t exit_code;
    std::chrono::milliseconds elapsed;
    const char* line;
};

class RunEndLines : public testing::TestWithParam<RunEndLine> {};

TEST_P(RunEndLines, SayHowTheRunEnded) {
    kit::RunRecord run;
    run.request = {"/bin/vesk", {"hook-check"}, {}};
    kit::RunLog log;
    const std::size_t index = log.started(run, {}, {});
    run.end = kit::RunEnd::exited;
    run.exit_code = GetParam().exit_code;
    run.elapsed = GetParam().elapsed;
    log.ended(index, run, {});
    const std::string text = kit::runs_text(log.runs(), true);
    EXPECT_NE(text.find(std::string("\n") + GetParam().line + "\n"), std::string::npos) << text;
    // The record keeps the code itself.
    EXPECT_EQ(log.run(index).exit_code, GetParam().exit_code);
}

const RunEndLine kRunEndLines[] = {
#ifdef _WIN32
    {"killed", 1067, 2004ms, "  killed by the check program (exit code 1067) after 2004 ms"},
    {"negative", -9, 5ms, "  exit -9 after 5 ms"},
#else
    {"killed", -9, 2004ms, "  killed by signal 9 (SIGKILL) after 2004 ms"},
    {"terminated", -15, 5ms, "  killed by signal 15 (SIGTERM) after 5 ms"},
#endif
    {"exited", 3, 12ms, "  exit 3 after 12 ms"},
};

INSTANTIATE_TEST_SUITE_P(Ends, RunEndLines, testing::ValuesIn(kRunEndLines),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
