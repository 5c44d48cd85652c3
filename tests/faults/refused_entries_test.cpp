// Entries a hook left that the check program must not wait on.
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
#include "tests/faults/run_limit_margins.hpp"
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

// The check program's own reads of what a hook left: none may wait, whatever the entry is.
struct RefusedEntry {
    std::string_view fault;
    std::string_view case_name;
    std::string_view description;  // after "unexpected failure: <home>/"
};

class RefusedEntries : public testing::TestWithParam<RefusedEntry> {};

// Runs `program` as run_check_program() does, but kills it at `deadline`: a read that waits would
// hold the test forever.
ProgramRun run_check_program_within(const std::filesystem::path& program,
                                    const std::vector<std::string>& args,
                                    const std::vector<kit::EnvVar>& env,
                                    std::chrono::milliseconds deadline) {
    ProgramRun run;
    kit::ChildProcess child;
    std::error_code error = child.start({program, args, env});
    if (!error) {
        child.close_input();
        kit::RunLimits limits;
        limits.deadline = deadline;
        kit::ChildOutput output;
        error = child.collect(output, limits);
        run.exit_code = output.exit_code;
        run.output = output.out + output.err;
        EXPECT_EQ(output.end, kit::CollectEnd::finished) << "killed at the deadline\n"
                                                         << run.output;
    }
    if (error) {
        ADD_FAILURE() << program << ": " << error.message();
    }
    return run;
}

// True when `output` holds the framed stop message "unexpected failure: <home>/<rest>", <home>
// being a sandbox home (".tmp" and six characters) in `temp`.
bool stops_naming_home_entry(const std::string& output, const std::filesystem::path& temp,
                             std::string_view rest) {
    const std::string head = "Failed\nunexpected failure: " + kit::path_to_utf8(temp / ".tmp");
    std::string tail(1, '/');  // not "/" + ...: GCC 12 warns falsely (-Wrestrict) at -O3
    tail.append(rest).append("\n\n");
    for (std::size_t at = output.find(head); at != std::string::npos;
         at = output.find(head, at + 1)) {
        if (output.compare(at + head.size() + 6, tail.size(), tail) == 0) {
            return true;
        }
    }
    return false;
}

TEST_P(RefusedEntries, StopTheCaseAtOnceNamingTheEntry) {
    const RefusedEntry& row = GetParam();
    const FaultProcesses processes;
    const std::filesystem::path temp = processes.folder() / "tmp";
    const auto started = std::chrono::steady_clock::now();
    const ProgramRun run = run_check_program_within(
        kFaultyCheckProgram, {filter_for(row.case_name)},
        with_temp_in(temp, {{"HOOK_FAULT", std::string(row.fault)}}), kSlack);
    const auto took = std::chrono::steady_clock::now() - started;

    EXPECT_EQ(run.exit_code, 101) << run.output;
    const std::string rest(row.description);
    EXPECT_TRUE(stops_naming_home_entry(run.output, temp, rest))
        << "expected the stop message\nunexpected failure: <home>/" << rest << "\nin\n"
        << run.output;
    EXPECT_TRUE(kit::contains(run.output, failed_line(row.case_name))) << run.output;
    EXPECT_LT(took, kSlack);
    EXPECT_TRUE(is_empty_folder(temp)) << "a sandbox home was left behind";
}

#ifndef _WIN32
const RefusedEntry kRefusedEntries[] = {
    {"check-cache-fifo", kCache, ".kvt/veskery/.session-cache is a FIFO, not a regular file"},
    {"check-cache-directory", kCache,
     ".kvt/veskery/.session-cache is a directory, not a regular file"},
    {"check-spool-fifo", kDrains, ".kvt/veskery/msg-agent/spool.db is a FIFO, not a regular file"},
    {"idle-inbox-fifo", kLeavesInbox, ".kvt/veskery/idle-drain-agent/inbox: Not a directory"},
};

INSTANTIATE_TEST_SUITE_P(Entries, RefusedEntries, testing::ValuesIn(kRefusedEntries),
                         [](const auto& info) {
                             return row_name(info.param.fault, info.param.case_name);
                         });
#else
// A home on Windows holds no FIFO; a file held open without sharing is a kit test of its own.
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(RefusedEntries);
#endif

}  // namespace
