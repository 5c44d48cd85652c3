// The check program's own options: what they set, what GoogleTest still gets, what is refused.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kit/runner/gtest_flags.hpp"
#include "kit/runner/runner_options.hpp"
#include "kit/text/utf8.hpp"
#include "tests/faults/check_program.hpp"

namespace {

using namespace std::chrono_literals;
using faults_test::kFaultyCheckProgram;
using faults_test::kGTestHelpProgram;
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

// Each GoogleTest flag this program accepts must still be one of the linked GoogleTest's: a flag
// it dropped would make GoogleTest print its help and run nothing, with status 0.
constexpr std::string_view kGTestHelpStart = "This program contains tests written using";

// Given alone, each flag is taken: GoogleTest answers a flag it does not know with its help.
TEST(SupportedGTestFlags, AreTakenByTheLinkedGoogleTest) {
    for (const kit::SupportedGTestFlag& flag : kit::supported_gtest_flags()) {
        std::string arg = "--gtest_" + std::string(flag.name);
        if (flag.kind == kit::GTestFlagKind::kWholeNumber) {
            arg += "=1";
        } else if (flag.kind == kit::GTestFlagKind::kText) {
            arg += "=x";
        }
        const faults_test::ProgramRun run = run_check_program(kGTestHelpProgram, {arg}, {});
        EXPECT_EQ(run.exit_code, 0) << arg << ":\n" << run.output;
        EXPECT_FALSE(kit::contains(run.output, kGTestHelpStart)) << arg << ":\n" << run.output;
    }
}

// And each is in GoogleTest's own --help, where a user looks it up.
TEST(SupportedGTestFlags, AreAllInTheLinkedGoogleTestsOwnHelp) {
    // GoogleTest 1.12 takes --gtest_fail_fast (the test above shows it) but its help omits it.
    const std::vector<std::string_view> kNotInItsHelp = {"fail_fast"};
    const faults_test::ProgramRun run =
        run_check_program(kGTestHelpProgram, {"--gtest_color=no", "--help"}, {});
    ASSERT_EQ(run.exit_code, 0) << run.output;
    ASSERT_TRUE(kit::contains(run.output, kGTestHelpStart)) << run.output;
    for (const kit::SupportedGTestFlag& flag : kit::supported_gtest_flags()) {
        if (std::find(kNotInItsHelp.begin(), kNotInItsHelp.end(), flag.name) !=
            kNotInItsHelp.end()) {
            continue;
        }
        const std::string name = "--gtest_" + std::string(flag.name);
        bool listed = false;
        // The whole name, not the start of a longer one.
        for (std::size_t at = run.output.find(name); at != std::string::npos && !listed;
             at = run.output.find(name, at + 1)) {
            const std::size_t after = at + name.size();
            const char next = after < run.output.size() ? run.output[after] : '\n';
            listed = next == '=' || next == '[' || next == ' ' || next == '\n' || next == '\r';
        }
        EXPECT_TRUE(listed) << name << " is not in the linked GoogleTest's help:\n" << run.output;
    }
}

}  // namespace
