// Hook behaviour that differs from the stand-in's but that the cases accept.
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

// Hook behaviour that differs from the stand-in's but that the cases accept.
struct ToleratedQuirk {
    // The views own no text, so a row has to be built from text that outlives the tests, such as a
    // string literal.
    std::string_view fault;
    std::string_view case_name;
};

class ToleratedQuirks : public testing::TestWithParam<ToleratedQuirk> {};

// Each row runs as a test of its own, and both checks are EXPECTs, so one failed check hides
// neither the other check nor the remaining rows.
TEST_P(ToleratedQuirks, LetTheCasePass) {
    const ToleratedQuirk& row = GetParam();
    const ProgramRun run = run_faulty_case(row.fault, row.case_name);
    EXPECT_EQ(run.exit_code, 0) << run.output;
    // The exit code names no case; this line ties the pass to the row's own case.
    EXPECT_TRUE(kit::contains(run.output, ok_line(row.case_name))) << run.output;
}

// A fault tolerated by several cases takes one row per case, as check-print-stderr does with
// three. The pair must stay unique, because the test's name is made from it.
constexpr ToleratedQuirk kToleratedQuirks[] = {
    {"check-print-blank", kNoMessages},
    {"check-print-unicode-space", kNoMessages},
    {"check-print-stderr", kNoMessages},
    {"check-print-stderr", kClearsIdle},
    {"check-print-stderr", kDrains},
    {"check-print-bare-words", kDrains},
    {"check-print-chain-inline", kChain},
    {"idle-print-line-feed", kSetsIdle},
    {"idle-print-other", kChain},
    {"idle-inbox-other-entries", kLeavesInbox},
    {"check-cache-far-apart", kCache},
    {"check-cache-plain-line", kCache},
    // The run waits for the helper as long as the run's limit allows.
    {"idle-helper-holds-output-3s", kSetsIdle},
};

INSTANTIATE_TEST_SUITE_P(Quirks, ToleratedQuirks, testing::ValuesIn(kToleratedQuirks),
                         [](const auto& info) {
                             // The fault alone would give the three check-print-stderr rows one
                             // name, and GoogleTest rejects duplicate names within a suite.
                             return row_name(info.param.fault, info.param.case_name);
                         });

}  // namespace
