// The check program's command line as a user meets it: help, mistakes, selections of nothing.
#include <gtest/gtest.h>

#ifndef _WIN32
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "kit/files/path_text.hpp"
#include "kit/text/utf8.hpp"
#include "scenarios/hook_chain.hpp"
#include "tests/faults/check_program.hpp"

namespace {

namespace fs = std::filesystem;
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
    // What --keep_sandbox keeps of a run, so a user knows the exact bytes are one cat away.
    {"HelpNamesTheKeptOutputs",
     {"--help"},
     0,
     "(stdin), and\n      its standard output and error byte for byte (stdout, stderr).",
     false},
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

// A flag file's lines are checked as the command line is, each named by its line.
struct FlagFileRow {
    const char* name;
    std::string contents;  // empty: no file at all
    int exit_code;
    std::string shows;
    std::vector<std::string> cases_listed;
};

class FlagFiles : public testing::TestWithParam<FlagFileRow> {};

TEST_P(FlagFiles, AreCheckedAsTheCommandLineIs) {
    const FlagFileRow& row = GetParam();
    const fs::path folder = fs::temp_directory_path() / ("flag-files-" + std::string(row.name));
    fs::create_directories(folder);
    const fs::path file = folder / "flags.txt";
    if (!row.contents.empty()) {
        std::ofstream(file, std::ios::binary) << row.contents;
    }
    const ProgramRun run = run_check_program(kMissingHookCheckProgram,
                                             {"--gtest_flagfile=" + kit::path_to_utf8(file)}, {});
    fs::remove_all(folder);
    EXPECT_EQ(run.exit_code, row.exit_code) << run.output;
    EXPECT_TRUE(kit::contains(run.output, row.shows)) << row.shows << "\nmissing in\n"
                                                      << run.output;
    if (row.exit_code != 0) {
        EXPECT_TRUE(is_one_line(run.output)) << run.output;
    }
    for (const kit::CaseEntry& entry : scenarios::hook_chain_cases) {
        const bool listed = std::find(row.cases_listed.begin(), row.cases_listed.end(),
                                      entry.name) != row.cases_listed.end();
        EXPECT_EQ(kit::contains(run.output, "\n  " + std::string(entry.name) + "\n"), listed)
            << entry.name << " in\n"
            << run.output;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Runner, FlagFiles,
    testing::Values(
        FlagFileRow{"Flags",
                    "--gtest_list_tests\n\n--gtest_filter=hook_chain.hook_idle_*\n",
                    0,
                    "hook_chain.",
                    {"hook_idle_leaves_messages_for_poll", "hook_idle_sets_idle_ready"}},
        FlagFileRow{"UnknownFlag",
                    "--gtest_list_tests\n--gtest_colour=yes\n",
                    101,
                    "unknown GoogleTest flag '--gtest_colour=yes' (see --help), in line 2 of "
                    "the flag file '",
                    {}},
        FlagFileRow{"OwnOption", "--jobs=2\n", 101, "unknown argument '--jobs=2'", {}},
        FlagFileRow{"BadValue", "--gtest_repeat=often", 101, "needs a whole number, in line 1", {}},
        FlagFileRow{"Nested",
                    "--gtest_flagfile=more.txt\n",
                    101,
                    "'--gtest_flagfile=more.txt': a flag file cannot name another, in line 1",
                    {}},
        FlagFileRow{"Missing", "", 101, "cannot read the flag file '", {}}),
    [](const auto& info) { return std::string(info.param.name); });

// With --gtest_catch_exceptions=0 the cases run and report as always.
TEST(Runner, CatchExceptionsOffKeepsTheCasesAsTheyAre) {
    const ProgramRun run =
        run_check_program(kFaultyCheckProgram,
                          {"--gtest_catch_exceptions=0", filter_for("hook_idle_sets_idle_ready")},
                          {{"HOOK_FAULT", ""}});
    EXPECT_EQ(run.exit_code, 0) << run.output;
    EXPECT_TRUE(kit::contains(run.output, ok_line("hook_idle_sets_idle_ready"))) << run.output;
}

#ifndef _WIN32
// A report path that names no file is refused before any case runs, and opening it never waits:
// a FIFO with no reader would hold the program for ever after its last case.
struct NoFileRow {
    const char* name;
    const char* shows;
};

class ReportPathsThatAreNoFile : public testing::TestWithParam<NoFileRow> {};

TEST_P(ReportPathsThatAreNoFile, AreRefusedAtTheStart) {
    const fs::path folder =
        fs::temp_directory_path() / ("no-file-report-" + std::string(GetParam().name));
    fs::create_directories(folder);
    fs::path report = folder / "report.xml";
    const std::string_view name = GetParam().name;
    int socket_fd = -1;
    if (name == "Fifo") {
        ASSERT_EQ(mkfifo(report.c_str(), 0600), 0);
    } else if (name == "Socket") {
        socket_fd = socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        ASSERT_LT(report.native().size(), sizeof address.sun_path);
        std::copy(report.native().begin(), report.native().end(), address.sun_path);
        ASSERT_EQ(bind(socket_fd, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    } else {
        report = "/dev/null";
    }
    kit::ChildProcess child;
    ASSERT_FALSE(child.start(
        {kFaultyCheckProgram, {"--gtest_output=xml:" + report.string()}, {{"HOOK_FAULT", ""}}}));
    child.close_input();
    kit::ChildOutput output;
    ASSERT_FALSE(child.collect(output, {.deadline = std::chrono::seconds(30)}));
    if (socket_fd >= 0) {
        close(socket_fd);
    }
    fs::remove_all(folder);
    ASSERT_EQ(output.end, kit::CollectEnd::finished) << output.out << output.err;
    EXPECT_EQ(output.exit_code, 101) << output.out << output.err;
    EXPECT_EQ(output.out, "");
    EXPECT_EQ(output.err, "hook_chain_faulty: cannot write the XML report to '" + report.string() +
                              "': it is " + GetParam().shows + ", not a regular file\n");
}

INSTANTIATE_TEST_SUITE_P(Runner, ReportPathsThatAreNoFile,
                         testing::Values(NoFileRow{"Fifo", "a FIFO"},
                                         NoFileRow{"Socket", "a socket"},
                                         NoFileRow{"Device", "a character device"}),
                         [](const auto& info) { return std::string(info.param.name); });
#endif

// A report is replaced whole: written beside the old one and renamed over it, with nothing left
// beside it.
TEST(Runner, ReportReplacesTheOldOneWhole) {
    const fs::path folder = fs::temp_directory_path() / "report-replaced";
    fs::create_directories(folder);
    const fs::path report = folder / "report.json";
    std::ofstream(report) << "old";
    const ProgramRun run = run_check_program(kFaultyCheckProgram,
                                             {"--gtest_output=json:" + kit::path_to_utf8(report),
                                              filter_for("hook_idle_sets_idle_ready")},
                                             {{"HOOK_FAULT", ""}});
    EXPECT_EQ(run.exit_code, 0) << run.output;
    std::vector<std::string> names;
    for (const fs::directory_entry& entry : fs::directory_iterator(folder)) {
        names.push_back(kit::path_to_utf8(entry.path().filename()));
    }
    std::ifstream in(report);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    in.close();
    fs::remove_all(folder);
    EXPECT_EQ(names, std::vector<std::string>{"report.json"});
    EXPECT_TRUE(text.starts_with("{")) << text;
    EXPECT_TRUE(kit::contains(text, "\"name\": \"hook_idle_sets_idle_ready\"")) << text;
}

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
