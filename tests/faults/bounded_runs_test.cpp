// Hooks that do not finish by themselves: each run ends at its limit and leaves nothing behind.
#include <gtest/gtest.h>

#include <cctype>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <vector>

#include "kit/files/path_text.hpp"
#include "kit/process/run_limits.hpp"
#include "kit/text/utf8.hpp"
#include "tests/faults/case_names.hpp"
#include "tests/faults/check_program.hpp"
#include "tests/faults/fault_processes.hpp"
#include "tests/faults/killed_tree_text.hpp"
#include "tests/faults/run_limit_margins.hpp"
#include "tests/faults/stopped_case.hpp"
#include "tests/faults/temp_folder.hpp"

#ifdef _WIN32
#include <windows.h>

#include "kit/platform/win32_error.hpp"
#else
#include <signal.h>
#endif

namespace {

using namespace faults_test;
using namespace std::chrono_literals;

// A hook that does not finish by itself: the run kills its tree at the limit and the case stops.
struct BoundedRun {
    std::string_view fault;
    std::string_view case_name;
    std::string_view hook_timeout;  // --hook_timeout, in seconds
    std::string_view stop_message;  // "{seconds}" stands for a time such as "0.01"
    int runs;
    std::chrono::milliseconds ends_after;      // the limit that ends the run
    std::chrono::milliseconds slack = kSlack;  // how much later the run may end
};

class BoundedRuns : public testing::TestWithParam<BoundedRun> {};

std::size_t count_of(const std::string& text, std::string_view part) {
    std::size_t count = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
        ++count;
    }
    return count;
}

TEST_P(BoundedRuns, EndAtTheLimitWithNothingOfTheHookLeft) {
    const BoundedRun& row = GetParam();
    const FaultProcesses processes;
    const std::filesystem::path temp = processes.folder() / "tmp";
    const auto started = std::chrono::steady_clock::now();
    const ProgramRun run = run_check_program(
        kFaultyCheckProgram,
        {filter_for(row.case_name), "--hook_timeout=" + std::string(row.hook_timeout)},
        with_temp_in(temp, {{"HOOK_FAULT", std::string(row.fault)}, processes.variable()}));
    const auto took = std::chrono::steady_clock::now() - started;

    expect_stopped(run, row.case_name, with_seconds_of(run.output, row.stop_message), row.runs);
    const auto seconds = [](std::chrono::milliseconds ms) {
        return std::chrono::duration<double>(ms).count();
    };
    const double killed_after = killed_after_seconds(run.output);
    EXPECT_GE(killed_after, seconds(row.ends_after)) << run.output;
    EXPECT_LT(killed_after, seconds(row.ends_after + row.slack)) << run.output;
    EXPECT_LT(took, row.ends_after + row.slack);
    EXPECT_FALSE(processes.listed().empty()) << "the fault started no process";
    EXPECT_EQ(processes.alive_after(kKillGrace), std::vector<faults_test::FaultProcess>{});
    EXPECT_TRUE(is_empty_folder(temp)) << "a sandbox home was left behind";
    // The killed run too says what it changed in the home.
    EXPECT_EQ(count_of(run.output, "\n  changed: "), static_cast<std::size_t>(row.runs))
        << run.output;
}

// Each limit lies far past what must happen before it, so that load cannot change which
// ending a run has: a hanging hook has started and listed itself (one process start; under Wine
// at 40 tests at once that has taken over a second), and the deliver run before a hang has
// finished; a hook that exits and leaves a process holding its output has exited, after the
// stand-in's run and once that process reported that it runs (three process starts).
const BoundedRun kBoundedRuns[] = {
    {"check-hang", kNoMessages, "10",
     "failed to wait on hook-check: no exit within 10 s; " KILLED_TREE_TEXT, 1, 10s},
    {"idle-hang", kSetsIdle, "10",
     "failed to wait on hook-idle: no exit within 10 s; " KILLED_TREE_TEXT, 1, 10s},
    {"deliver-hang", kChain, "10", "deliver failed: no exit within 10 s; " KILLED_TREE_TEXT, 1,
     10s},
    {"check-hang", kChain, "20",
     "failed to wait on hook-check: no exit within 20 s; " KILLED_TREE_TEXT, 2, 20s},
    {"check-linger", kNoMessages, "20",
     "failed to wait on hook-check: the hook exited with code 0 after {seconds} s, but a process "
     "it started kept its output open until the 20 s limit; " KILLED_HOLDER_TEXT,
     1, 20s},
    // The same with a hook that gets going late, as under load.
    {"idle-start-late,idle-hang", kSetsIdle, "10",
     "failed to wait on hook-idle: no exit within 10 s; " KILLED_TREE_TEXT, 1, 10s},
    {"check-start-late,check-linger", kNoMessages, "20",
     "failed to wait on hook-check: the hook exited with code 0 after {seconds} s, but a process "
     "it started kept its output open until the 20 s limit; " KILLED_HOLDER_TEXT,
     1, 20s},
    // Output past the ceiling ends the run at once, long before its time limit.
    // Writing the gibibyte takes its time: 4 s here, 45 s under Wine on a loaded machine; the
    // time limit stays far from it, so that the ceiling is what ends the run.
    {"check-print-over-1-gib", kNoMessages, "900",
     "failed to wait on hook-check: the hook wrote more than 1 GiB to its standard output; killed",
     1, 0s, 300s},
};

INSTANTIATE_TEST_SUITE_P(Limits, BoundedRuns, testing::ValuesIn(kBoundedRuns),
                         [](const auto& info) {
                             return row_name(info.param.fault, info.param.case_name);
                         });

// A process that the hook leaves behind without holding the run's pipes is no fault.
TEST(BoundedRuns, ADetachedProcessOutlivesAPassingCase) {
    const FaultProcesses processes;
    const std::filesystem::path temp = processes.folder() / "tmp";
    const ProgramRun run = run_check_program(
        kFaultyCheckProgram, {filter_for(kNoMessages), "--hook_timeout=30"},
        with_temp_in(temp, {{"HOOK_FAULT", "check-detach"}, processes.variable()}));
    EXPECT_EQ(run.exit_code, 0) << run.output;
    EXPECT_TRUE(is_empty_folder(temp)) << "a sandbox home was left behind";
    EXPECT_TRUE(kit::contains(run.output, ok_line(kNoMessages))) << run.output;
    const std::vector<faults_test::FaultProcess> listed = processes.listed();
    ASSERT_EQ(listed.size(), 2u) << "the fault hook and its detached sleeper";
    EXPECT_TRUE(fault_process_alive(listed[1])) << "the detached sleeper was killed";
}

#ifndef _WIN32
// A process the hook started that left the hook's process group (setsid) lives on after the kill
// at the limit; the message claims only what the kill reached, and that was killed.
TEST(BoundedRuns, AProcessThatLeftTheGroupOutlivesAKillThatNamesTheGroup) {
    const FaultProcesses processes;
    const std::filesystem::path temp = processes.folder() / "tmp";
    const ProgramRun run = run_check_program(
        kFaultyCheckProgram, {filter_for(kNoMessages), "--hook_timeout=10"},
        with_temp_in(temp,
                     {{"HOOK_FAULT", "check-hang-sleeper-own-session"}, processes.variable()}));
    // Far past the hook's start and its sleeper's report, so that both are listed by the kill.
    expect_stopped(run, kNoMessages,
                   "failed to wait on hook-check: no exit within 10 s; the hook's process group "
                   "was killed",
                   1);
    const std::vector<FaultProcess> listed = processes.listed();
    ASSERT_EQ(listed.size(), 2u) << "the fault hook and its sleeper in a session of its own";
    EXPECT_EQ(processes.alive_after(kKillGrace), std::vector<FaultProcess>{listed[1]})
        << "the hook must be killed, the sleeper outside its group not";
    kill_fault_process(listed[1]);
    EXPECT_EQ(processes.alive_after(kKillGrace), std::vector<FaultProcess>{});
    EXPECT_TRUE(is_empty_folder(temp)) << "a sandbox home was left behind";
}
#endif

}  // namespace
