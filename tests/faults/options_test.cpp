// The check program's own options: what they set, what GoogleTest still gets, what is refused.
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kit/registry/runner_options.hpp"
#include "kit/text/utf8.hpp"
#include "tests/faults/check_program.hpp"

namespace {

using namespace std::chrono_literals;
using faults_test::kFaultyCheckProgram;
using faults_test::run_check_program;

struct AcceptedLine {
    const char* name;
    std::vector<std::string> args;
    std::optional<std::chrono::milliseconds> deadline;
    std::optional<unsigned> jobs;
    bool help;
    std::vector<std::string> left_for_gtest;
};

class AcceptedOptions : public testing::TestWithParam<AcceptedLine> {};

TEST_P(AcceptedOptions, SetTheirValueAndLeaveTheRestInOrder) {
    const AcceptedLine& row = GetParam();
    std::vector<std::string> args = row.args;
    const kit::ParsedOptions parsed = kit::take_runner_options(args);
    ASSERT_EQ(parsed.error, "");
    EXPECT_EQ(parsed.options.limits.deadline, row.deadline);
    EXPECT_EQ(parsed.options.jobs, row.jobs);
    EXPECT_EQ(parsed.options.help, row.help);
    EXPECT_EQ(args, row.left_for_gtest);
}

INSTANTIATE_TEST_SUITE_P(
    Lines, AcceptedOptions,
    testing::Values(
        AcceptedLine{"Nothing", {}, 60s, std::nullopt, false, {}},
        AcceptedLine{"Timeout", {"--hook_timeout=5"}, 5s, std::nullopt, false, {}},
        AcceptedLine{"NoLimit", {"--hook_timeout=0"}, std::nullopt, std::nullopt, false, {}},
        AcceptedLine{"LeadingZero", {"--hook_timeout=007"}, 7s, std::nullopt, false, {}},
        AcceptedLine{"LastTimeoutWins",
                     {"--hook_timeout=3", "--hook_timeout=4"},
                     4s,
                     std::nullopt,
                     false,
                     {}},
        AcceptedLine{"Jobs", {"--jobs=3"}, 60s, 3u, false, {}},
        AcceptedLine{"Sequential", {"--jobs=1"}, 60s, 1u, false, {}},
        AcceptedLine{"Help", {"--help"}, 60s, std::nullopt, true, {}},
        AcceptedLine{"ShortHelp", {"-h"}, 60s, std::nullopt, true, {}},
        AcceptedLine{"GTestFlagsKept",
                     {"--gtest_filter=a", "--hook_timeout=2", "--gtest_repeat=2", "--jobs=2"},
                     2s,
                     2u,
                     false,
                     {"--gtest_filter=a", "--gtest_repeat=2"}},
        // Only the exact names are ours; anything longer is someone else's to judge.
        AcceptedLine{"LongerNamesNotOurs",
                     {"--jobsx=2", "--hook_timeouts=1"},
                     60s,
                     std::nullopt,
                     false,
                     {"--jobsx=2", "--hook_timeouts=1"}}),
    [](const auto& info) { return std::string(info.param.name); });

struct RefusedLine {
    const char* name;
    std::string arg;
};

const std::vector<RefusedLine> kRefused = {
    {"TimeoutEmpty", "--hook_timeout="},
    {"TimeoutWithoutValue", "--hook_timeout"},
    {"TimeoutNegative", "--hook_timeout=-1"},
    {"TimeoutPlus", "--hook_timeout=+5"},
    {"TimeoutFraction", "--hook_timeout=1.5"},
    {"TimeoutSuffix", "--hook_timeout=5s"},
    {"TimeoutWords", "--hook_timeout=abc"},
    {"TimeoutSpace", "--hook_timeout= 5"},
    {"TimeoutHuge", "--hook_timeout=99999999999999999999999"},
    {"JobsZero", "--jobs=0"},
    {"JobsNegative", "--jobs=-2"},
    {"JobsEmpty", "--jobs="},
    {"JobsWithoutValue", "--jobs"},
    {"JobsWords", "--jobs=many"},
    {"JobsHuge", "--jobs=4294967297"},
    {"KeepEmpty", "--keep_sandbox="},
    {"KeepWithoutValue", "--keep_sandbox"},
    {"KeepOther", "--keep_sandbox=none"},
    {"KeepUpperCase", "--keep_sandbox=FAILED"},
};

class RefusedOptions : public testing::TestWithParam<RefusedLine> {};

TEST_P(RefusedOptions, AreAnErrorNamingTheArgument) {
    std::vector<std::string> args = {GetParam().arg};
    const kit::ParsedOptions parsed = kit::take_runner_options(args);
    EXPECT_TRUE(kit::contains(parsed.error, GetParam().arg)) << parsed.error;
}

// The whole program: one line on standard error, nothing run, status 101.
TEST_P(RefusedOptions, EndTheProgramWith101AndOneLine) {
    const faults_test::ProgramRun run =
        run_check_program(kFaultyCheckProgram, {GetParam().arg}, {});
    EXPECT_EQ(run.exit_code, 101) << run.output;
    EXPECT_TRUE(kit::contains(run.output, GetParam().arg)) << run.output;
    EXPECT_EQ(run.output.find('\n'), run.output.size() - 1) << run.output;
    EXPECT_FALSE(kit::contains(run.output, "[ RUN      ]")) << run.output;
}

INSTANTIATE_TEST_SUITE_P(Lines, RefusedOptions, testing::ValuesIn(kRefused),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
