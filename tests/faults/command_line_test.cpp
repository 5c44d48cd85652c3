// The check program's command line as a user meets it: help, mistakes, selections of nothing.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kit/files/path_text.hpp"
#include "kit/text/utf8.hpp"
#include "scenarios/hook_chain.hpp"
#include "tests/faults/check_program.hpp"

namespace {

using namespace faults_test;

struct CommandLine {
    const char* name;
    std::vector<std::string> args;
    int exit_code;
    std::string shows;  // a text the output must contain
    bool one_line;      // the whole output is that one line on standard error
};

bool is_one_line(const std::string& output) {
    return !output.empty() && output.find('\n') == output.size() - 1;
}

class CommandLines : public testing::TestWithParam<CommandLine> {};

// The program with a hook that was never built: none of these may need one.
TEST_P(CommandLines, GiveTheirStatusAndSayWhy) {
    const CommandLine& row = GetParam();
    const ProgramRun run = run_check_program(kMissingHookCheckProgram, row.args, {});
    EXPECT_EQ(run.exit_code, row.exit_code) << run.output;
    EXPECT_TRUE(kit::contains(run.output, row.shows)) << row.shows << "\nmissing in\n"
                                                      << run.output;
    if (row.one_line) {
        EXPECT_TRUE(is_one_line(run.output)) << run.output;
    }
    EXPECT_FALSE(kit::contains(run.output, "[ RUN      ]")) << run.output;
    // GoogleTest's own help starts so; a mistake must not bury its one line under it.
    EXPECT_FALSE(kit::contains(run.output, "This program contains tests written using"))
        << run.output;
}

const std::vector<CommandLine> kCommandLines = {
    {"Help", {"--help"}, 0, "--hook_timeout=SECONDS", false},
    {"ShortHelp", {"-h"}, 0, "--jobs=N", false},
#ifdef _WIN32
    {"QuestionHelp", {"-?"}, 0, "--jobs=N", false},
    {"SlashHelp", {"/?"}, 0, "--jobs=N", false},
#endif
    {"HelpWithOtherFlags", {"--gtest_filter=x", "--help"}, 0, "--hook_timeout=SECONDS", false},
    {"HelpNamesTheHook", {"--help"}, 0, kit::path_to_utf8(kMissingHookPath), false},
    {"HelpNamesTheFallbacks", {"--help"}, 0, "--gtest_fail_fast the cases run one after", false},
#ifdef _WIN32
    {"HelpSaysWhereTheHomesGo", {"--help"}, 0, "the folder TMP names, else TEMP", false},
#else
    {"HelpSaysWhereTheHomesGo", {"--help"}, 0, "the folder TMPDIR names", false},
#endif
    {"HelpNamesTheVariablesSetOnTheHook",
     {"--help"},
     0,
     "folder, with four variables set over it: HOME and USERPROFILE (the case's home),\n"
     "KVT_HOME (its .kvt folder) and, for hook-check and hook-idle, VESK_SESSION_ID.",
     false},
    {"HelpGivesTheStatusOfALostReport",
     {"--help"},
     0,
     "or the report could not be written to standard\noutput",
     false},
    {"HelpPointsAtTheDocs", {"--help"}, 0, "docs/hook-contract.md", false},
    {"MisspeltFilter",
     {"--gtest_filtr=x"},
     101,
     "unknown GoogleTest flag '--gtest_filtr=x' (see --help)",
     true},
    {"SingleDashFlag", {"-gtest_filter=x"}, 101, "'-gtest_filter=x'", true},
    {"DashedFlag", {"--gtest-filter=x"}, 101, "'--gtest-filter=x'", true},
    {"FilterWithoutValue", {"--gtest_filter"}, 101, "'--gtest_filter' needs a value", true},
    {"RepeatNotANumber", {"--gtest_repeat=twice"}, 101, "needs a whole number", true},
    {"UnknownArgument", {"extra"}, 101, "unknown argument 'extra'", true},
    {"Typo",
     {"--gtest_filter=hook_chain.hook_idel_sets_idle_ready"},
     101,
     "--gtest_filter=hook_chain.hook_idel_sets_idle_ready selects no case",
     true},
    {"EverythingExcluded", {"--gtest_filter=-hook_chain.*"}, 101, "selects no case", true},
    // A help request does not excuse a mistake beside it.
    {"HelpWithUnknownArgument", {"--help", "extra"}, 101, "unknown argument 'extra'", true},
    {"HelpWithMisspeltFlag",
     {"--gtest_filtr=x", "--help"},
     101,
     "unknown GoogleTest flag '--gtest_filtr=x' (see --help)",
     true},
    // GoogleTest's flags that this program does not support are refused, not passed on.
    {"FlagFile", {"--gtest_flagfile=flags.txt"}, 101, "'--gtest_flagfile=flags.txt'", true},
    {"CatchExceptions", {"--gtest_catch_exceptions=0"}, 101, "'--gtest_catch_exceptions=0'", true},
    {"StreamResults", {"--gtest_stream_result_to=localhost:9"}, 101, "(see --help)", true},
    {"InternalFlag", {"--gtest_internal_run_death_test=x"}, 101, "(see --help)", true},
    // Runs of nothing, like an empty filter: they would pass while checking nothing.
    {"RepeatZero", {"--gtest_repeat=0"}, 101, "--gtest_repeat=0 runs no case", true},
    // A report that cannot be written is known before any case runs.
    {"ReportFormatUnknown", {"--gtest_output=html"}, 101, "the report is xml or json", true},
    {"XmlReportBelowAFile",
     {"--gtest_output=xml:" + kit::path_to_utf8(kMissingHookCheckProgram / "report.xml")},
     101,
     "cannot write the XML report to '" +
         kit::path_to_utf8(kMissingHookCheckProgram / "report.xml") + "': ",
     true},
    {"JsonReportBelowAFile",
     {"--gtest_output=json:" + kit::path_to_utf8(kMissingHookCheckProgram / "a" / "b.json")},
     101,
     "cannot write the JSON report to '",
     true},
    {"ReportFolderBelowAFile",
     {"--gtest_output=xml:" + kit::path_to_utf8(kMissingHookCheckProgram) + "/reports/"},
     101,
     "cannot write the XML report to '",
     true},
    {"ReportIsAFolder",
     {"--gtest_output=xml:" + kit::path_to_utf8(kMissingHookCheckProgram.parent_path())},
     101,
     "cannot write the XML report to '",
     true},
    // Listing is not a run: listing nothing is no failure.
    {"ListNothing", {"--gtest_list_tests", "--gtest_filter=nothing"}, 0, "", false},
};

INSTANTIATE_TEST_SUITE_P(Runner, CommandLines, testing::ValuesIn(kCommandLines),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Runner, ListsEveryCase) {
    const ProgramRun run = run_check_program(kMissingHookCheckProgram, {"--gtest_list_tests"}, {});
    EXPECT_EQ(run.exit_code, 0) << run.output;
    for (const kit::CaseEntry& entry : scenarios::hook_chain_cases) {
        EXPECT_TRUE(kit::contains(run.output, "\n  " + std::string(entry.name) + "\n"))
            << entry.name << " in\n"
            << run.output;
    }
}

}  // namespace
