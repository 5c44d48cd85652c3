// The runner's own options as it parses them: what they set, what GoogleTest still gets, and
// that a refused one is an error naming it.
#include "kit/runner/runner_options.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "kit/text/utf8.hpp"
#include "tests/runner/refused_runner_options.hpp"

namespace {

using namespace std::chrono_literals;
using kit_test::kRefused;
using kit_test::RefusedLine;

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

class RefusedOptions : public testing::TestWithParam<RefusedLine> {};

TEST_P(RefusedOptions, AreAnErrorNamingTheArgument) {
    std::vector<std::string> args = {GetParam().arg};
    const kit::ParsedOptions parsed = kit::take_runner_options(args);
    EXPECT_TRUE(kit::contains(parsed.error, GetParam().arg)) << parsed.error;
}

INSTANTIATE_TEST_SUITE_P(Lines, RefusedOptions, testing::ValuesIn(kRefused),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
