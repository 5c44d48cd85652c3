// The runner's outcomes over the whole table: which cases run, what each reports, the status.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <ostream>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "kit/core/stop.hpp"
#include "kit/files/path_text.hpp"
#include "kit/sandbox/sandbox_home.hpp"
#include "kit/text/utf8.hpp"
#include "scenarios/hook_chain.hpp"
#include "tests/faults/check_program.hpp"

namespace {

using namespace faults_test;

// Only session_cache_populated_on_lookup looks at the session cache, so this fault fails that
// case alone.
constexpr std::string_view kCacheFault = "check-cache-deleted";
constexpr std::string_view kCacheCase = "session_cache_populated_on_lookup";

using Args = std::vector<std::string>;

ProgramRun run_all_cases(std::string_view fault) {
    return run_check_program(kFaultyCheckProgram, {}, {{"HOOK_FAULT", std::string(fault)}});
}

TEST(Runner, AllSevenPassWithoutAFault) {
    const ProgramRun run = run_all_cases("");
    EXPECT_EQ(run.exit_code, 0) << run.output;
    for (const kit::CaseEntry& entry : scenarios::hook_chain_cases) {
        EXPECT_TRUE(kit::contains(run.output, ok_line(entry.name))) << entry.name;
    }
    EXPECT_TRUE(kit::contains(run.output, "[  PASSED  ] 7 tests.")) << run.output;
}

// However many cases run at once, the report is the one a sequential run gives.
class ReportOfSixPassingAndOneFailing : public testing::TestWithParam<const char*> {};

TEST_P(ReportOfSixPassingAndOneFailing, Gives101AndAllSevenOutcomesInTableOrder) {
    const std::string jobs = GetParam();
    const ProgramRun run =
        run_check_program(kFaultyCheckProgram, jobs.empty() ? Args{} : Args{jobs},
                          {{"HOOK_FAULT", std::string(kCacheFault)}});
    EXPECT_EQ(run.exit_code, 101) << run.output;
    std::size_t previous = 0;
    for (const kit::CaseEntry& entry : scenarios::hook_chain_cases) {
        const std::size_t started = run.output.find(run_line(entry.name));
        ASSERT_NE(started, std::string::npos) << entry.name << " did not run:\n" << run.output;
        EXPECT_GE(started, previous) << entry.name << " ran out of the table's order";
        previous = started;
        const std::string outcome =
            entry.name == kCacheCase ? failed_line(entry.name) : ok_line(entry.name);
        // Each outcome follows its own start line, with no other case's lines in between.
        const std::size_t ended = run.output.find(outcome, started);
        ASSERT_NE(ended, std::string::npos) << outcome << "\nmissing in\n" << run.output;
        const std::string between = run.output.substr(started, ended - started);
        EXPECT_EQ(between.find("[ RUN", 1), std::string::npos)
            << entry.name << " shares its lines with another case:\n"
            << between;
        if (entry.name == kCacheCase) {
            EXPECT_TRUE(kit::contains(
                between,
                framed_stop_message("session cache should be populated after hook-check lookup")))
                << between;
            EXPECT_TRUE(kit::contains(between, "\nrun 1: ")) << between;
        }
    }
    EXPECT_TRUE(kit::contains(run.output, "[  PASSED  ] 6 tests.")) << run.output;
    EXPECT_TRUE(kit::contains(run.output, "[  FAILED  ] 1 test, listed below:")) << run.output;
}

INSTANTIATE_TEST_SUITE_P(Jobs, ReportOfSixPassingAndOneFailing,
                         testing::Values("", "--jobs=1", "--jobs=2", "--jobs=64"),
                         [](const auto& info) {
                             const std::string_view arg = info.param;
                             return arg.empty() ? std::string("Default")
                                                : "Jobs" + std::string(arg.substr(7));
                         });

struct SelectedCase {
    std::string_view case_name;
    int exit_code;
};

class OneSelectedCase : public testing::TestWithParam<SelectedCase> {};

TEST_P(OneSelectedCase, AloneDecidesTheStatus) {
    const SelectedCase& row = GetParam();
    const ProgramRun run = run_faulty_case(kCacheFault, row.case_name);
    EXPECT_EQ(run.exit_code, row.exit_code) << run.output;
    for (const kit::CaseEntry& entry : scenarios::hook_chain_cases) {
        EXPECT_EQ(kit::contains(run.output, run_line(entry.name)), entry.name == row.case_name)
            << entry.name << " in\n"
            << run.output;
    }
    EXPECT_TRUE(kit::contains(run.output, "[==========] 1 test from 1 test suite ran."))
        << run.output;
}

INSTANTIATE_TEST_SUITE_P(Selections, OneSelectedCase,
                         testing::Values(SelectedCase{"hook_idle_sets_idle_ready", 0},
                                         SelectedCase{kCacheCase, 101}),
                         [](const auto& info) { return std::string(info.param.case_name); });

// A misspelt fault in the table must not look like a correct hook.
TEST(Runner, UnknownFaultFailsEveryCase) {
    const ProgramRun run = run_all_cases("no-such-fault");
    EXPECT_EQ(run.exit_code, 101) << run.output;
    EXPECT_TRUE(kit::contains(run.output, "[  FAILED  ] 7 tests, listed below:")) << run.output;
    EXPECT_TRUE(
        kit::contains(run.output, "fault_hook: no-such-fault: unknown fault 'no-such-fault'"))
        << run.output;
}

// How one report format shows a case, its time and the duration the runner measured.
struct ReportFormat {
    const char* name;
    std::string flag;       // --gtest_output=FLAG:FOLDER/
    std::string case_name;  // before the case's name
    std::string time;       // before its time in seconds
    std::string duration;   // before its case_duration_ms
};

// The cases that run hook-idle.
const std::vector<std::string_view> kIdleCases = {"full_hook_chain_deliver_check_idle",
                                                  "hook_idle_leaves_messages_for_poll",
                                                  "hook_idle_sets_idle_ready"};

void PrintTo(const ReportFormat& format, std::ostream* out) {
    *out << format.name;
}

class CaseTimesInTheReport : public testing::TestWithParam<ReportFormat> {};

// JUnit dashboards read `time`. With all seven cases at once and hook-idle hanging until the
// timeout, the three cases that run hook-idle each take a second or more: each shows its own
// time, the others theirs, whichever case's test waited for the pass.
TEST_P(CaseTimesInTheReport, AreEachCasesOwnDuration) {
    const ReportFormat& format = GetParam();
    kit::SandboxHome scratch;
    try {
        scratch = kit::create_sandbox_home();
    } catch (const kit::CaseStop& stop) {
        FAIL() << stop.message;
    }
    const std::filesystem::path folder = scratch.path() / "reports";
    const ProgramRun run =
        run_check_program(kFaultyCheckProgram,
                          {"--jobs=7", "--hook_timeout=1",
                           "--gtest_output=" + format.flag + ":" + kit::path_to_utf8(folder) + "/"},
                          {{"HOOK_FAULT", "idle-hang"}});
    EXPECT_EQ(run.exit_code, 101) << run.output;
    // A folder gets the report under the program's name.
    std::ifstream in(folder / ("hook_chain_faulty." + format.flag), std::ios::binary);
    ASSERT_TRUE(in) << run.output;
    std::ostringstream text;
    text << in.rdbuf();
    const std::string report = text.str();
    for (const kit::CaseEntry& entry : scenarios::hook_chain_cases) {
        const std::size_t at = report.find(format.case_name + std::string(entry.name) + "\"");
        ASSERT_NE(at, std::string::npos) << entry.name << " missing in\n" << report;
        const std::size_t time = report.find(format.time, at);
        const std::size_t duration = report.find(format.duration, at);
        ASSERT_NE(time, std::string::npos) << report;
        ASSERT_NE(duration, std::string::npos) << report;
        const double seconds = std::strtod(report.c_str() + time + format.time.size(), nullptr);
        const long ms =
            std::strtol(report.c_str() + duration + format.duration.size(), nullptr, 10);
        EXPECT_EQ(std::lround(seconds * 1000), ms) << entry.name << " in\n" << report;
        if (std::find(kIdleCases.begin(), kIdleCases.end(), entry.name) != kIdleCases.end()) {
            EXPECT_GE(seconds, 1.0) << entry.name << " in\n" << report;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Formats, CaseTimesInTheReport,
                         testing::Values(ReportFormat{"Xml", "xml", "<testcase name=\"", " time=\"",
                                                      "name=\"case_duration_ms\" value=\""},
                                         ReportFormat{"Json", "json", "\"name\": \"",
                                                      "\"time\": \"", "\"case_duration_ms\": \""}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
