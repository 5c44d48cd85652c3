// What a run hands its case: one record before the child starts and the same record as the run
// ended, before any stop the run causes, for every way a run can end.
#include <gtest/gtest.h>

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kit/core/checks.hpp"
#include "kit/core/stop.hpp"
#include "kit/files/file_io.hpp"
#include "kit/files/path_text.hpp"
#include "kit/invocation/hook_run.hpp"
#include "kit/invocation/run_context.hpp"
#include "kit/sandbox/sandbox_home.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

struct CollectedOutput {
    std::string out;
    std::string err;
};

// A case that only records what its runs hand it.
class RecordingContext final : public kit::RunContext {
  public:
    explicit RecordingContext(kit::RunLimits limits) : limits_(limits) {}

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
    // The start of the bytes as the child wrote them, which the case is handed once; none for
    // a run that was never collected.
    std::optional<std::string_view> raw_stdout_start = std::nullopt;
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
    RecordingContext context({.deadline = row.deadline});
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
    EXPECT_EQ(context.child_starts.size(), row.end == kit::RunEnd::not_started ? 0u : 1u);
    if (row.end == kit::RunEnd::killed) {
        EXPECT_FALSE(end.killed.empty());
        EXPECT_EQ(stop->message, "deliver failed: " + end.killed);
        EXPECT_GE(end.elapsed, *row.deadline);
    } else {
        EXPECT_EQ(end.killed, "");
    }
}

const RecordedRun kRecordedRuns[] = {
    {"exited", "", true, 60s, kit::RunEnd::exited, 0, "arg=deliver\n", false, "arg=deliver\n"},
    {"exited_with_a_code", "exit:3", true, 60s, kit::RunEnd::exited, 3, "", false, ""},
    // The record decodes the bytes; the case is handed them as they were, NUL and all.
    {"exited_with_bytes_that_are_not_utf_8", "bytes:66ff6f005c0a", true, 60s, kit::RunEnd::exited,
     0, "f\xEF\xBF\xBDo", false, std::string_view("f\xFFo\0\\\n", 6)},
    {"killed_at_the_deadline", "hang", true, 300ms, kit::RunEnd::killed, std::nullopt, "", true,
     ""},
    {"not_started", "", false, 60s, kit::RunEnd::not_started, std::nullopt, "", true},
};

INSTANTIATE_TEST_SUITE_P(Ends, RunRecords, testing::ValuesIn(kRecordedRuns),
                         [](const testing::TestParamInfo<RecordedRun>& info) {
                             return std::string(info.param.name);
                         });

}  // namespace
