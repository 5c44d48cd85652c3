// A check program whose hook executable does not exist.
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

#ifdef _WIN32
#include <windows.h>

#include "kit/platform/win32_error.hpp"
#else
#include <signal.h>
#endif

namespace {

using namespace faults_test;
using namespace std::chrono_literals;

// A check program whose hook executable does not exist stops every case at its first run.
struct FirstRun {
    std::string_view case_name;
    std::string_view start_failure;
};

// What the platform says when the program to start does not exist.
std::string missing_program_description() {
#ifdef _WIN32
    // Windows words it in the system's language; ask it the same way the check program does.
    kit::ChildProcess probe;
    return probe.start({kMissingHookPath, {}, {}}).message();
#else
    return std::make_error_code(std::errc::no_such_file_or_directory).message();
#endif
}

class MissingHook : public testing::TestWithParam<FirstRun> {};

TEST_P(MissingHook, StopsTheCaseAtItsFirstRun) {
    const FirstRun& row = GetParam();
    const ProgramRun run =
        run_check_program(kMissingHookCheckProgram, {filter_for(row.case_name)}, {});
    const std::string description = missing_program_description();
    EXPECT_EQ(run.exit_code, 101) << run.output;
    EXPECT_TRUE(kit::contains(
        run.output, framed_stop_message(std::string(row.start_failure) + ": " + description)))
        << run.output;
    EXPECT_TRUE(kit::contains(run.output, failed_line(row.case_name))) << run.output;
    EXPECT_TRUE(reports_runs(run.output, 1)) << run.output;
    // Said once before the first case, and again at the run that could not start.
    const std::size_t named = run.output.find(
        "hook executable: " + kit::path_to_utf8(kMissingHookPath) + " (does not exist)\n");
    EXPECT_LT(named, run.output.find(run_line(row.case_name))) << run.output;
    EXPECT_TRUE(kit::contains(run.output, "\n  not started: the hook executable does not exist\n"))
        << run.output;
    EXPECT_FALSE(kit::contains(run.output, "did not finish")) << run.output;
    // A run that never started changed nothing, and its block says so.
    EXPECT_TRUE(kit::contains(run.output, "\n  changed: nothing\n")) << run.output;
}

constexpr FirstRun kFirstRuns[] = {
    {kChain, "deliver failed"},
    {kClearsIdle, "failed to spawn hook-check"},
    {kDrains, "failed to spawn hook-check"},
    {kNoMessages, "failed to spawn hook-check"},
    {kLeavesInbox, "failed to spawn hook-idle"},
    {kSetsIdle, "failed to spawn hook-idle"},
    {kCache, "failed to spawn hook-check"},
};

INSTANTIATE_TEST_SUITE_P(Cases, MissingHook, testing::ValuesIn(kFirstRuns),
                         [](const auto& info) { return std::string(info.param.case_name); });

}  // namespace
