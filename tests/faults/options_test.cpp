// The check program's own options in the whole program: a refused one ends it, and GoogleTest
// takes every flag the program passes on.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include "kit/files/path_text.hpp"
#include "kit/runner/gtest_flags.hpp"
#include "kit/text/utf8.hpp"
#include "tests/faults/check_program.hpp"
#include "tests/runner/refused_runner_options.hpp"

namespace {

using faults_test::kFaultyCheckProgram;
using faults_test::kGTestHelpProgram;
using faults_test::run_check_program;
using kit_test::kRefused;
using kit_test::RefusedLine;

class RefusedOptions : public testing::TestWithParam<RefusedLine> {};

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
    // A flag file must exist, or GoogleTest ends the program; an empty one sets nothing.
    const std::filesystem::path flag_file =
        std::filesystem::temp_directory_path() / "supported-gtest-flags.txt";
    std::ofstream{flag_file};
    for (const kit::SupportedGTestFlag& flag : kit::supported_gtest_flags()) {
        std::string arg = "--gtest_" + std::string(flag.name);
        if (flag.kind == kit::GTestFlagKind::kWholeNumber) {
            arg += "=1";
        } else if (flag.name == "flagfile") {
            arg.append("=").append(kit::path_to_utf8(flag_file));
        } else if (flag.kind == kit::GTestFlagKind::kText) {
            arg += "=x";
        }
        const faults_test::ProgramRun run = run_check_program(kGTestHelpProgram, {arg}, {});
        EXPECT_EQ(run.exit_code, 0) << arg << ":\n" << run.output;
        EXPECT_FALSE(kit::contains(run.output, kGTestHelpStart)) << arg << ":\n" << run.output;
    }
    std::filesystem::remove(flag_file);
}

// And each is in GoogleTest's own --help, where a user looks it up.
TEST(SupportedGTestFlags, AreAllInTheLinkedGoogleTestsOwnHelp) {
    // GoogleTest 1.12 takes --gtest_fail_fast and --gtest_flagfile (the test above shows it) but
    // its help omits them; its documentation has both.
    const std::vector<std::string_view> kNotInItsHelp = {"fail_fast", "flagfile"};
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
