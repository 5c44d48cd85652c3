// The runner's outcomes over the whole table: which cases run, what each reports, the status.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iomanip>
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

// A report file that the check program wrote into a scratch folder of the test.
class WrittenReport {
  public:
    // Runs the faulty check program with `args`, HOOK_FAULT=`fault` and `env`, the report as
    // `flag`.
    WrittenReport(const std::string& flag, Args args, std::string_view fault,
                  std::vector<kit::EnvVar> env = {}) {
        try {
            scratch_ = kit::create_sandbox_home();
        } catch (const kit::CaseStop& stop) {
            ADD_FAILURE() << stop.message;
            return;
        }
        const std::filesystem::path file = scratch_.path() / ("report." + flag);
        args.push_back("--gtest_output=" + flag + ":" + kit::path_to_utf8(file));
        env.push_back({"HOOK_FAULT", std::string(fault)});
        run_ = run_check_program(kFaultyCheckProgram, args, env);
        std::ifstream in(file, std::ios::binary);
        std::ostringstream bytes;
        bytes << in.rdbuf();
        text_ = bytes.str();
    }

    const ProgramRun& run() const { return run_; }
    const std::string& text() const { return text_; }

    // The text after the first `key` at or after `from`, up to `end`; empty when it is missing.
    std::string value_after(std::string_view key, std::size_t from, char end = '"') const {
        const std::size_t at = text_.find(key, from);
        if (at == std::string::npos) {
            return "";
        }
        const std::size_t start = at + key.size();
        return text_.substr(start, text_.find(end, start) - start);
    }

  private:
    kit::SandboxHome scratch_;
    ProgramRun run_;
    std::string text_;
};

// How one report format shows a case's place, a failure's place, and a span of time.
struct PlaceFormat {
    const char* name;
    std::string flag;
    std::string case_name;  // before a case's name
    std::string file;       // before its file
    std::string line;       // before its line
    std::string failure;    // before a failure's place
    std::string root;       // where the whole report's attributes start
    std::string suite;      // before the suite's name, where its attributes start
    std::string time;       // before a time in seconds
    std::string timestamp;  // before a timestamp
    long resolution_ms;     // of its timestamps
};

void PrintTo(const PlaceFormat& format, std::ostream* out) {
    *out << format.name;
}

const PlaceFormat kXmlPlaces{"Xml",
                             "xml",
                             "<testcase name=\"",
                             " file=\"",
                             " line=\"",
                             "<failure message=\"",
                             "<testsuites",
                             "<testsuite name=\"",
                             " time=\"",
                             " timestamp=\"",
                             1};
const PlaceFormat kJsonPlaces{
    "Json", "json",         "\"name\": \"", "\"file\": \"",      "\"line\": ", "\"failure\": \"",
    "{",    "\"name\": \"", "\"time\": \"", "\"timestamp\": \"", 1000};

std::string line_of(const std::filesystem::path& file, long number) {
    std::ifstream in(file, std::ios::binary);
    std::string line;
    for (long n = 0; n < number && std::getline(in, line); ++n) {
    }
    return in ? line : "";
}

bool is_identifier_char(char c) {
    return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '_';
}

// True when `line` starts the definition of the function `name`: it names it whole and opens
// its body.
bool defines(std::string_view line, std::string_view name) {
    for (std::size_t at = line.find(name); at != std::string_view::npos;
         at = line.find(name, at + 1)) {
        const bool whole =
            (at == 0 || !is_identifier_char(line[at - 1])) &&
            (at + name.size() == line.size() || !is_identifier_char(line[at + name.size()]));
        if (whole) {
            return kit::trim_white_space(line).ends_with("{");
        }
    }
    return false;
}

class CasePlacesInTheReport : public testing::TestWithParam<PlaceFormat> {};

// A dashboard that links a case to its source opens the case's own definition, in the form of
// path its failures give.
TEST_P(CasePlacesInTheReport, AreTheCasesOwnDefinitions) {
    const PlaceFormat& format = GetParam();
    const WrittenReport report(format.flag, {}, kCacheFault);
    EXPECT_EQ(report.run().exit_code, 101) << report.run().output;
    const std::string& text = report.text();
    for (const kit::CaseEntry& entry : scenarios::hook_chain_cases) {
        const std::size_t at = text.find(format.case_name + std::string(entry.name) + "\"");
        ASSERT_NE(at, std::string::npos) << entry.name << " missing in\n" << text;
        std::string file = report.value_after(format.file, at);
        if (format.flag == "json") {
            for (std::size_t slash = file.find("\\\\"); slash != std::string::npos;
                 slash = file.find("\\\\", slash + 1)) {
                file.erase(slash, 1);
            }
        }
        const long line =
            std::strtol(report.value_after(format.line, at, '\n').c_str(), nullptr, 10);
        const std::string source = line_of(kit::utf8_to_path(file), line);
        EXPECT_TRUE(defines(source, entry.name))
            << entry.name << " at " << file << ":" << line << ": " << source << "\nin\n"
            << text;
        if (entry.name == kCacheCase) {
            EXPECT_TRUE(
                kit::contains(text, format.failure + report.value_after(format.file, at) + ":"))
                << "the failure's place is not in " << file << ":\n"
                << text;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Formats, CasePlacesInTheReport, testing::Values(kXmlPlaces, kJsonPlaces),
                         [](const auto& info) { return std::string(info.param.name); });

// Milliseconds since the epoch of a report's local timestamp: "2026-12-20T20:02:17Z" or
// "2026-12-20T20:02:17.123"; -1 when it is none.
long long timestamp_ms(const std::string& text) {
    std::tm local{};
    std::istringstream in(text);
    in >> std::get_time(&local, "%Y-%m-%dT%H:%M:%S");
    if (!in) {
        return -1;
    }
    local.tm_isdst = -1;
    long long ms = static_cast<long long>(std::mktime(&local)) * 1000;
    if (in.peek() == '.') {
        in.get();
        int fraction = 0;
        in >> fraction;
        ms += fraction;
    }
    return ms;
}

long long seconds_as_ms(const std::string& text) {
    return std::llround(std::strtod(text.c_str(), nullptr) * 1000);
}

class ReportSpan : public testing::TestWithParam<PlaceFormat> {};

// The report's own time and timestamp hold its suite's. GoogleTest times the whole from the
// program's start to the end of the last iteration only: in a run of two iterations that each
// take the whole --hook_timeout, its time ends an iteration's length before the suite does.
TEST_P(ReportSpan, CoversItsSuite) {
    const PlaceFormat& format = GetParam();
    const WrittenReport report(
        format.flag,
        {"--gtest_repeat=2", "--hook_timeout=3", filter_for("hook_idle_sets_idle_ready")},
        "idle-hang");
    EXPECT_EQ(report.run().exit_code, 101) << report.run().output;
    const std::size_t root = report.text().find(format.root);
    const std::size_t suite = report.text().find(format.suite + "hook_chain\"");
    ASSERT_NE(root, std::string::npos) << report.text();
    ASSERT_NE(suite, std::string::npos) << report.text();
    const long long root_start = timestamp_ms(report.value_after(format.timestamp, root));
    const long long root_time = seconds_as_ms(report.value_after(format.time, root));
    const long long suite_start = timestamp_ms(report.value_after(format.timestamp, suite));
    const long long suite_time = seconds_as_ms(report.value_after(format.time, suite));
    ASSERT_GE(root_start, 0) << report.text();
    ASSERT_GE(suite_start, 0) << report.text();
    EXPECT_LE(root_start, suite_start) << report.text();
    // Each timestamp is cut to the format's resolution, never rounded up.
    EXPECT_GT(root_start + root_time + format.resolution_ms, suite_start + suite_time)
        << report.text();
}

// Two cases one after the other, the first failing: --gtest_fail_fast skips the second.
const Args kFailFast = {"--gtest_fail_fast", filter_for("hook_check_drains_pending_message") +
                                                 ":hook_chain.hook_idle_sets_idle_ready"};
constexpr std::string_view kFailFastFault = "check-rows-pending";
const std::string kSkippedCase = "hook_idle_sets_idle_ready";

long long now_ms() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// GoogleTest gives a skipped test the epoch as its start: neither the suite's span nor the
// report's may reach back to it.
TEST_P(ReportSpan, LeavesOutASkippedCase) {
    const PlaceFormat& format = GetParam();
    const long long before = now_ms();
    const WrittenReport report(format.flag, kFailFast, kFailFastFault);
    const long long after = now_ms();
    EXPECT_EQ(report.run().exit_code, 101) << report.run().output;
    ASSERT_TRUE(kit::contains(report.run().output, "[  SKIPPED ] hook_chain." + kSkippedCase))
        << report.run().output;
    for (const std::string& head : {format.root, format.suite + "hook_chain\""}) {
        const std::size_t at = report.text().find(head);
        ASSERT_NE(at, std::string::npos) << report.text();
        const long long start = timestamp_ms(report.value_after(format.timestamp, at));
        const long long time = seconds_as_ms(report.value_after(format.time, at));
        // Each timestamp is cut to the format's resolution.
        EXPECT_GT(start + format.resolution_ms, before) << head << " in\n" << report.text();
        EXPECT_LE(start + time, after) << head << " in\n" << report.text();
    }
}

// A case that ran in the first iteration and was skipped in the second has no time of the first
// in the report of the second. The fault hook counts the calls of hook-check, one an iteration,
// and fails the second.
TEST_P(ReportSpan, GivesASkippedCaseNoTimeOfAnEarlierIteration) {
    const PlaceFormat& format = GetParam();
    kit::SandboxHome scratch;
    try {
        scratch = kit::create_sandbox_home();
    } catch (const kit::CaseStop& stop) {
        FAIL() << stop.message;
    }
    Args args = kFailFast;
    args.push_back("--gtest_repeat=2");
    const WrittenReport report(format.flag, args, "check-counted",
                               {{"HOOK_FAULT_COUNTER", kit::path_to_utf8(scratch.path() / "count")},
                                {"HOOK_FAULT_FAIL_AT", "2"}});
    EXPECT_EQ(report.run().exit_code, 101) << report.run().output;
    const std::size_t at = report.text().find(format.case_name + kSkippedCase + "\"");
    ASSERT_NE(at, std::string::npos) << report.text();
    EXPECT_EQ(seconds_as_ms(report.value_after(format.time, at)), 0) << report.text();
}

INSTANTIATE_TEST_SUITE_P(Formats, ReportSpan, testing::Values(kXmlPlaces, kJsonPlaces),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
