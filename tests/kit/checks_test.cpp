// Every check kind stops with its exact message, and only when its condition fails.
#include "kit/core/checks.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <system_error>

#include "kit/runner/run_case.hpp"

namespace {

using kit::check;
using kit::check_eq;
using kit::check_that;

struct StopRow {
    const char* name;
    std::function<void()> body;
    std::string expected;
};

class StopMessage : public testing::TestWithParam<StopRow> {};

TEST_P(StopMessage, IsExact) {
    const kit::CaseRecord outcome = kit::run_case(GetParam().body);
    ASSERT_FALSE(outcome.passed());
    EXPECT_EQ(outcome.stop_message, GetParam().expected);
    // The stop points at the failed check, not into the kit.
    EXPECT_TRUE(outcome.stop_file.ends_with("checks_test.cpp")) << outcome.stop_file;
}

INSTANTIATE_TEST_SUITE_P(
    EveryKind, StopMessage,
    testing::Values(
        StopRow{"bare_condition", [] { check(false, "perch.join(\".idle-ready\").exists()"); },
                "assertion failed: perch.join(\".idle-ready\").exists()"},
        StopRow{"bare_negated_condition",
                [] { check(false, "!perch.join(\".has-messages\").exists()"); },
                "assertion failed: !perch.join(\".has-messages\").exists()"},
        StopRow{"condition_with_message",
                [] { check_that(false, "session cache should not pre-exist"); },
                "session cache should not pre-exist"},
        StopRow{"condition_with_value",
                [] {
                    check_that(false, "hook-check should output the delivered message, got: ",
                               "line one\nline two\n");
                },
                "hook-check should output the delivered message, got: line one\nline two\n"},
        StopRow{"condition_with_empty_value",
                [] { check_that(false, "hook-idle should produce no stdout, got: ", ""); },
                "hook-idle should produce no stdout, got: "},
        StopRow{"equality_with_message_exit_2",
                [] { check_eq(std::int32_t{2}, 0, "hook-check should always exit 0"); },
                "assertion `left == right` failed: hook-check should always exit 0\n"
                "  left: 2\n right: 0"},
        StopRow{"equality_without_message_exit_minus_1", [] { check_eq(std::int32_t{-1}, 0); },
                "assertion `left == right` failed\n  left: -1\n right: 0"},
        StopRow{"equality_with_message_and_value",
                [] {
                    check_eq(std::int32_t{1}, 0, {"deliver should exit 0, stderr: ", "boom\n"});
                },
                "assertion `left == right` failed: deliver should exit 0, stderr: boom\n\n"
                "  left: 1\n right: 0"},
        StopRow{"equality_of_signed_64_bit_counts",
                [] { check_eq(std::int64_t{-9'000'000'000}, 1, "rows"); },
                "assertion `left == right` failed: rows\n  left: -9000000000\n right: 1"},
        StopRow{"equality_of_unsigned_64_bit_counts",
                [] { check_eq(std::uint64_t{18'446'744'073'709'551'615u}, 1, "entries"); },
                "assertion `left == right` failed: entries\n"
                "  left: 18446744073709551615\n right: 1"},
        StopRow{"setup_with_own_message",
                [] {
                    kit::require(std::make_error_code(std::errc::no_such_file_or_directory),
                                 "failed to spawn hook-check");
                },
                "failed to spawn hook-check: " +
                    std::make_error_code(std::errc::no_such_file_or_directory).message()},
        StopRow{"setup_without_own_message",
                [] { kit::require(std::make_error_code(std::errc::permission_denied)); },
                std::string(kit::kUnexpectedFailure) + ": " +
                    std::make_error_code(std::errc::permission_denied).message()},
        StopRow{"setup_with_library_text", [] { kit::fail_setup("file is not a database"); },
                std::string(kit::kUnexpectedFailure) + ": file is not a database"}),
    [](const testing::TestParamInfo<StopRow>& info) { return std::string(info.param.name); });

TEST(Checks, HoldingConditionsPass) {
    const kit::CaseRecord outcome = kit::run_case([] {
        check(true, "x");
        check_that(true, "x");
        check_that(true, "x: ", "value");
        check_eq(std::int32_t{0}, 0);
        check_eq(std::int64_t{1}, 1, "m");
        check_eq(std::uint64_t{1}, 1, {"m: ", "v"});
        kit::require(std::error_code{});
        kit::require(std::error_code{}, "m");
    });
    EXPECT_TRUE(outcome.passed()) << outcome.stop_message;
}

TEST(Checks, StopEndsTheCaseAtOnce) {
    int reached = 0;
    const kit::CaseRecord outcome = kit::run_case([&] {
        check_that(false, "first");
        ++reached;
        check_that(false, "second");
    });
    EXPECT_EQ(outcome.stop_message, "first");
    EXPECT_EQ(reached, 0);
}

TEST(Checks, StopIsNotCaughtAsStdException) {
    bool swallowed = false;
    const kit::CaseRecord outcome = kit::run_case([&] {
        try {
            check_that(false, "must reach the runner");
        } catch (const std::exception&) {
            swallowed = true;
        }
    });
    EXPECT_FALSE(swallowed);
    EXPECT_EQ(outcome.stop_message, "must reach the runner");
}

}  // namespace
