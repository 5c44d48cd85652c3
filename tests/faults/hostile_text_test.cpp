// Whatever text a hook chooses reaches the report escaped.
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

// A hook's text in a report: names, link targets and what a run wrote. Whatever the hook chose,
// the whole report (standard output and error of the check program) is valid UTF-8, holds no
// control character but the line feed and the tab, and every line that starts with "[" is one
// the runner prints for the same case failing without the hostile text.
struct HostileText {
    std::string_view name;
    std::string_view fault;       // the hostile text, added to `base_fault`
    std::string_view base_fault;  // fails the case, so that the report shows its runs and home
    std::string_view case_name;
    std::string_view stop_message;
    std::vector<std::string> shows;  // how the report shows the hostile text
};

// The report lines that start with "[", each without its times (from " (" on).
std::vector<std::string> bracket_lines(const std::string& output) {
    std::vector<std::string> lines;
    for (std::size_t start = 0; start < output.size();) {
        std::size_t end = output.find('\n', start);
        if (end == std::string::npos) {
            end = output.size();
        }
        const std::string line = output.substr(start, end - start);
        if (line.starts_with('[')) {
            lines.push_back(line.substr(0, line.find(" (")));
        }
        start = end + 1;
    }
    return lines;
}

// What in `output` a report must not hold, one entry per offending character with its line.
std::vector<std::string> unsafe_characters(const std::string& output) {
    std::vector<std::string> found;
    std::size_t line = 1;
    for (std::size_t pos = 0; pos < output.size();) {
        const kit::Utf8Sequence sequence = kit::utf8_sequence_at(output, pos);
        const auto note = [&](std::string what) {
            found.push_back("line " + std::to_string(line) + ": " + what);
        };
        if (!sequence.code_point) {
            note("a byte that is not UTF-8 (" +
                 std::to_string(static_cast<unsigned char>(output[pos])) + ")");
        } else if (const char32_t c = *sequence.code_point; c == U'\n') {
            ++line;
        } else if ((c < 0x20 && c != U'\t') || (c >= 0x7F && c <= 0x9F)) {
            note("control character " + std::to_string(static_cast<unsigned>(c)));
        }
        pos += sequence.length;
    }
    return found;
}

class HostileTexts : public testing::TestWithParam<HostileText> {};

TEST_P(HostileTexts, ReachTheReportEscaped) {
    const HostileText& row = GetParam();
    const FaultProcesses processes;  // for its folder
    const std::filesystem::path temp = processes.folder() / "tmp";
    const auto run_with = [&](const std::string& fault) {
        return run_check_program(kFaultyCheckProgram,
                                 {filter_for(row.case_name), "--gtest_color=no"},
                                 with_temp_in(temp, {{"HOOK_FAULT", fault}}));
    };
    const ProgramRun reference = run_with(std::string(row.base_fault));
    const ProgramRun run = run_with(std::string(row.base_fault).append(",").append(row.fault));
    EXPECT_TRUE(is_empty_folder(temp)) << "a sandbox home was left behind";
    expect_stopped(run, row.case_name, row.stop_message, 1);
    EXPECT_EQ(unsafe_characters(run.output), std::vector<std::string>{}) << run.output;
    EXPECT_EQ(bracket_lines(run.output), bracket_lines(reference.output)) << run.output;
    for (const std::string& shown : row.shows) {
        EXPECT_TRUE(kit::contains(run.output, shown)) << "expected\n"
                                                      << shown << "\nin the report\n"
                                                      << run.output;
    }
}

// The hostile output as a run's listing shows it: the fault hook's invalid bytes arrive as
// U+FFFD, every line is indented, and a CR that ends no line is escaped.
constexpr std::string_view kHostileOutputShown =
    ":\n"
    "    fault_hook: \\x1b[2J\\x1b[H\\x1b]0;hook title\\x07bell\\x07\n"
    "    c1 \\u009b31m not utf-8 \xEF\xBF\xBD\xEF\xBF\xBD override \\u202edesrever\n"
    "    literal \\\\x1b\ttab\n"
    "    \\r[       OK ] hook_chain.forged_case (0 ms)\n"
    "    [  PASSED  ] 1 test.\n";

const HostileText kHostileTexts[] = {
    {"stderr",
     "idle-hostile-stderr",
     "idle-ready-missing",
     kSetsIdle,
     ".idle-ready should be set by hook-idle",
     {"\n  stderr" + std::string(kHostileOutputShown)}},
    {"stdout",
     "idle-hostile-stdout",
     "idle-ready-missing",
     kSetsIdle,
     ".idle-ready should be set by hook-idle",
     {"\n  stdout" + std::string(kHostileOutputShown)}},
#ifndef _WIN32
    // Windows keeps no control character in a name; the UTF-16 escapes are a kit test.
    {"names",
     "idle-hostile-names",
     "idle-ready-missing",
     kSetsIdle,
     ".idle-ready should be set by hook-idle",
     {"\n    bell\\x07  0 bytes\n", "\n    dir\\x1b]0;title\\x07/\n",
      "\n    dir\\x1b]0;title\\x07/inner\\x9b  0 bytes\n", "\n    esc\\x1b[2Jname  0 bytes\n",
      "\n    forged\\n[       OK ] hook_chain.forged_case (0 ms)  0 bytes\n",
      "\n    link\\x1b -> target\\x1b[31m\\n[  FAILED  ] forged\\xff\n",
      "\n    literal\\\\x1b  0 bytes\n", "\n    not-utf-8-\\xff\\xfe  0 bytes\n",
      "\n    tab\\tname  0 bytes\n",
      // The run's changed line names them the same way.
      ", + dir\\x1b]0;title\\x07/, + dir\\x1b]0;title\\x07/inner\\x9b (0 bytes), ",
      ", + forged\\n[       OK ] hook_chain.forged_case (0 ms) (0 bytes), "
      "+ link\\x1b -> target\\x1b[31m\\n[  FAILED  ] forged\\xff, + literal\\\\x1b (0 bytes), "}},
    {"home_link",
     "idle-home-replaced-by-link",
     "idle-ready-missing",
     kSetsIdle,
     ".idle-ready should be set by hook-idle",
     {" (the home is a link to elsewhere, not followed):\n",
      "\n  changed: not known: the home was a link after the run, not followed\n"}},
#endif
};

INSTANTIATE_TEST_SUITE_P(Report, HostileTexts, testing::ValuesIn(kHostileTexts),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
