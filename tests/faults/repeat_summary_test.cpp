// A repeated run ends with one summary: which case failed in how many and which iterations, its
// first stop message, and the iteration of each home it kept. The fault hook counts its calls of
// hook-check, so the case fails in exactly the iterations a row chooses.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "kit/core/stop.hpp"
#include "kit/files/path_text.hpp"
#include "kit/runner/console_report.hpp"
#include "kit/sandbox/sandbox_home.hpp"
#include "kit/text/utf8.hpp"
#include "tests/faults/check_program.hpp"

namespace {

namespace fs = std::filesystem;
using namespace faults_test;

// The one case that runs hook-check once, so the fault hook's count is the iteration's number.
constexpr std::string_view kCase = "hook_check_drains_pending_message";
const std::string kFullName = "hook_chain." + std::string(kCase);

// The stop message of the case when hook-check exits with `code`.
std::string exit_message(int code) {
    return "assertion `left == right` failed: hook-check should always exit 0\n  left: " +
           std::to_string(code) + "\n right: 0";
}

// A scratch folder for the fault hook's counter and the check program's temporary folder.
class Scratch {
  public:
    Scratch() {
        try {
            home_ = kit::create_sandbox_home();
            fs::create_directory(temp());
        } catch (const kit::CaseStop& stop) {
            ADD_FAILURE() << stop.message;
        }
    }

    ProgramRun run(int repeat, std::string_view fail_at, std::string_view interrupt_at,
                   std::vector<std::string> args = {}) const {
        args.push_back(filter_for(kCase));
        args.push_back("--gtest_repeat=" + std::to_string(repeat));
        const std::string temp_text = kit::path_to_utf8(temp());
        return run_check_program(kFaultyCheckProgram, args,
                                 {{"HOOK_FAULT", "check-counted"},
                                  {"HOOK_FAULT_COUNTER", kit::path_to_utf8(home_.path() / "count")},
                                  {"HOOK_FAULT_FAIL_AT", std::string(fail_at)},
                                  {"HOOK_FAULT_INTERRUPT_AT", std::string(interrupt_at)},
                                  {"TMPDIR", temp_text},  // POSIX
                                  {"TMP", temp_text},     // Windows
                                  {"TEMP", temp_text}});
    }

  private:
    fs::path temp() const { return home_.path() / "tmp"; }

    kit::SandboxHome home_;  // removes the kept homes with everything else
};

struct RepeatedRun {
    const char* name;
    int repeat;
    std::string fail_at;       // the iterations whose hook-check exits with their number
    std::string interrupt_at;  // the iteration whose hook-check interrupts the program
    int exit_code;
    std::vector<std::string> summary;  // its lines in this order, each whole; none: no summary
};

void PrintTo(const RepeatedRun& row, std::ostream* out) {
    *out << row.name;
}

class RepeatSummary : public testing::TestWithParam<RepeatedRun> {};

TEST_P(RepeatSummary, NamesTheIterationsThatFailedAndTheFirstStopMessage) {
    const RepeatedRun& row = GetParam();
    const Scratch scratch;
    const ProgramRun run = scratch.run(row.repeat, row.fail_at, row.interrupt_at);
    EXPECT_EQ(run.exit_code, row.exit_code) << run.output;
    if (row.summary.empty()) {
        EXPECT_FALSE(kit::contains(run.output, "hook_chain_faulty: summary of")) << run.output;
        return;
    }
    std::string lines;
    for (const std::string& line : row.summary) {
        lines += line + "\n";
    }
    // The summary comes after the last iteration's report, interrupted or not.
    const std::string last_report_line =
        row.exit_code == 0 ? "[  PASSED  ] 1 test.\n" : " 1 FAILED TEST\n";
    const std::size_t at = run.output.rfind(last_report_line);
    ASSERT_NE(at, std::string::npos) << run.output;
    EXPECT_TRUE(kit::contains(run.output.substr(at), "\n" + lines)) << lines << "\nmissing in\n"
                                                                    << run.output;
}

const std::string kFirstStopAt2 = "first stop message (iteration 2):\n" + exit_message(2);

std::vector<RepeatedRun> repeated_runs() {
    std::vector<RepeatedRun> rows = {
        {"FailsInSomeIterations",
         5,
         "2,4",
         "",
         101,
         {"hook_chain_faulty: summary of 5 iterations",
          kFullName + " failed in 2 of 5 iterations: 2, 4", kFirstStopAt2}},
        {"FailsInTheLastOnly",
         3,
         "3",
         "",
         101,
         {"hook_chain_faulty: summary of 3 iterations",
          kFullName + " failed in 1 of 3 iterations: 3",
          "first stop message (iteration 3):\n" + exit_message(3)}},
        {"PassesInEveryIteration",
         2,
         "",
         "",
         0,
         {"hook_chain_faulty: summary of 2 iterations", "no case failed in any of them"}},
        {"NoneForASingleRun", 1, "1", "", 101, {}},
    };
#ifndef _WIN32
    // Repeated until interrupted: the interrupted iteration is not counted, and the summary comes
    // out before the interrupt ends the program.
    rows.push_back({"UntilInterrupted",
                    -1,
                    "2,4",
                    "5",
                    -2,  // SIGINT
                    {"hook_chain_faulty: summary of 4 iterations; iteration 5 was interrupted by "
                     "SIGINT and is not counted",
                     kFullName + " failed in 2 of 4 iterations: 2, 4", kFirstStopAt2}});
#endif
    return rows;
}

INSTANTIATE_TEST_SUITE_P(Runner, RepeatSummary, testing::ValuesIn(repeated_runs()),
                         [](const auto& info) { return std::string(info.param.name); });

// Each iteration's part of `output`, from 1: GoogleTest heads each with its number.
std::string iteration_report(const std::string& output, int iteration) {
    const auto head = [](int n) {
        return "Repeating all tests (iteration " + std::to_string(n) + ") . . .";
    };
    const std::size_t from = output.find(head(iteration));
    if (from == std::string::npos) {
        return "";
    }
    return output.substr(from, output.find(head(iteration + 1), from) - from);
}

// The home named on a "sandbox kept: " line of `report`, or nothing.
std::string kept_home(const std::string& report) {
    const std::string label(kit::kSandboxKeptLabel);
    const std::size_t at = report.find("\n" + label);
    if (at == std::string::npos) {
        return "";
    }
    const std::size_t from = at + 1 + label.size();
    return report.substr(from, report.find('\n', from) - from);
}

// Every home kept for a failed iteration is named with the iteration it belongs to, and it is
// the home that iteration's own report names.
TEST(RepeatSummaryKeptHomes, SayWhichIterationEachBelongsTo) {
    const Scratch scratch;
    const ProgramRun run = scratch.run(4, "1,3", "", {"--keep_sandbox=failed"});
    EXPECT_EQ(run.exit_code, 101) << run.output;
    std::string lines;
    for (const int iteration : {1, 3}) {
        const std::string home = kept_home(iteration_report(run.output, iteration));
        ASSERT_FALSE(home.empty()) << "no kept home in iteration " << iteration << " of\n"
                                   << run.output;
        lines += "sandbox kept in iteration " + std::to_string(iteration) + ": " + home + "\n";
    }
    for (const int iteration : {2, 4}) {
        EXPECT_EQ(kept_home(iteration_report(run.output, iteration)), "")
            << "iteration " << iteration << " passed, yet kept its home:\n"
            << run.output;
    }
    EXPECT_TRUE(kit::contains(run.output, kFullName + " failed in 2 of 4 iterations: 1, 3\n" +
                                              "first stop message (iteration 1):\n" +
                                              exit_message(1) + "\n" + lines))
        << lines << "\nmissing in\n"
        << run.output;
    // The line that names every kept home ends the run, after the summary.
    const std::size_t summary = run.output.find("summary of 4 iterations");
    const std::size_t kept = run.output.find("sandbox homes kept: 2 ");
    ASSERT_NE(kept, std::string::npos) << run.output;
    EXPECT_GT(kept, summary) << run.output;
    EXPECT_EQ(run.output.find('\n', kept), run.output.size() - 1) << run.output;
}

// The durations of a run's hook-check calls in milliseconds, as its report lines show them
// ("exit 1 after 3 ms"), cut to whole milliseconds.
std::vector<long> reported_milliseconds(const std::string& output) {
    std::vector<long> durations;
    const std::string_view prefix = "\n  exit ";
    for (std::size_t at = output.find(prefix); at != std::string::npos;
         at = output.find(prefix, at + 1)) {
        const std::size_t after = output.find(" after ", at);
        durations.push_back(std::stol(output.substr(after + 7)));
    }
    return durations;
}

// The figure that follows `label` on the line of `subcommand`, in milliseconds.
double latency_figure(const std::string& output, std::string_view line_start,
                      std::string_view label) {
    const std::size_t line = output.find(line_start);
    const std::size_t at = output.find(label, line);
    if (line == std::string::npos || at == std::string::npos) {
        return -1;
    }
    return std::stod(output.substr(at + label.size()));
}

// A repeated run ends with the hook's latency, and its figures are those of the runs its
// iterations reported: the case fails in every iteration, so each hook-check run has its line.
TEST(HookLatency, FiguresAreThoseOfTheRunsReported) {
    constexpr int kIterations = 20;
    std::string every;
    for (int i = 1; i <= kIterations; ++i) {
        every.append(i == 1 ? "" : ",").append(std::to_string(i));
    }
    const Scratch scratch;
    const ProgramRun run = scratch.run(kIterations, every, "");
    ASSERT_EQ(run.exit_code, 101) << run.output;
    std::vector<long> shown = reported_milliseconds(run.output);
    ASSERT_EQ(shown.size(), std::size_t{kIterations}) << run.output;
    const long slowest_shown = *std::max_element(shown.begin(), shown.end());
    std::vector<long> sorted = shown;
    std::sort(sorted.begin(), sorted.end());

    const std::string line_start = "hook-check: " + std::to_string(kIterations) + " runs, median ";
    ASSERT_TRUE(kit::contains(run.output, line_start)) << run.output;
    // A shown duration is cut to whole milliseconds: the real one lies within 1 ms above it.
    const auto within = [](double figure, long shown_ms) {
        return figure >= static_cast<double>(shown_ms) - 0.05 && figure < shown_ms + 1.05;
    };
    // Of an even count, the median halves the two in the middle.
    const double median = latency_figure(run.output, line_start, "median ");
    EXPECT_GE(median, sorted[kIterations / 2 - 1] - 0.05) << run.output;
    EXPECT_LT(median, sorted[kIterations / 2] + 1.05) << run.output;
    EXPECT_TRUE(within(latency_figure(run.output, line_start, "95th percentile "),
                       sorted[kIterations * 95 / 100 - 1]))
        << run.output;
    EXPECT_TRUE(within(latency_figure(run.output, line_start, "slowest "), slowest_shown))
        << run.output;
    // The iteration it names is one whose run took that long.
    const std::string named = "(" + kFullName + ", iteration ";
    const std::size_t at = run.output.find(named, run.output.find(line_start));
    ASSERT_NE(at, std::string::npos) << run.output;
    const int iteration = std::stoi(run.output.substr(at + named.size()));
    ASSERT_GE(iteration, 1);
    ASSERT_LE(iteration, kIterations);
    EXPECT_GE(shown[iteration - 1], slowest_shown - 1) << run.output;
    // After the repeat summary; a single run has no such line.
    EXPECT_GT(at, run.output.find("summary of " + std::to_string(kIterations))) << run.output;
    EXPECT_FALSE(kit::contains(scratch.run(1, "", "").output, "hook-check: 1 run"));
}

}  // namespace

namespace {

#ifndef _WIN32
// An interrupted run names what it kept, with the command that removes it, as every run does: the
// first iteration fails and keeps its home, the second is interrupted by the hook.
TEST(InterruptedRun, NamesTheHomesItKept) {
    const Scratch scratch;
    const ProgramRun run = scratch.run(2, "1", "2", {"--keep_sandbox=failed"});
    const std::string home = kept_home(iteration_report(run.output, 1));
    ASSERT_FALSE(home.empty()) << run.output;
    EXPECT_TRUE(kit::contains(run.output, "the run was interrupted by SIGINT")) << run.output;
    const std::size_t kept = run.output.find("sandbox homes kept: 1 in ");
    ASSERT_NE(kept, std::string::npos) << run.output;
    EXPECT_TRUE(
        kit::contains(run.output.substr(kept), "remove them with: rm -rf -- '" + home + "'"))
        << run.output;
}
#endif

}  // namespace
