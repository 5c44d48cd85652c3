// What each run of a failed case changed in its home, in every report.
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

#ifdef _WIN32
#include <windows.h>

#include "kit/platform/win32_error.hpp"
#else
#include <signal.h>
#endif

namespace {

using namespace faults_test;
using namespace std::chrono_literals;

// What each run of a failed case did to its home, from listings just before and just after it:
// one "changed:" line per run, in the report and in the failure text of the JSON report.
struct RunChanges {
    std::string_view fault;
    std::string_view case_name;
    std::string_view stop_message;
    std::vector<std::string> changed;  // the "changed:" line of each run, in order
    // The program runs bound by permission bits, as an ordinary user does (as_ordinary_user).
    bool ordinary_user = false;
};

// The "changed:" lines of a report, in order, without their indent.
std::vector<std::string> changed_lines(const std::string& output) {
    constexpr std::string_view kChanged = "\n  changed: ";
    std::vector<std::string> lines;
    for (std::size_t at = output.find(kChanged); at != std::string::npos;
         at = output.find(kChanged, at + 1)) {
        const std::size_t start = at + 3;
        lines.push_back(output.substr(start, output.find('\n', start) - start));
    }
    return lines;
}

std::string file_text(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

class RunChangesShown : public testing::TestWithParam<RunChanges> {};

TEST_P(RunChangesShown, OneLinePerRunInEveryReport) {
    const RunChanges& row = GetParam();
    const FaultProcesses processes;  // for its folder
    const std::filesystem::path report = processes.folder() / "report.json";
    std::filesystem::path program = kFaultyCheckProgram;
    std::vector<std::string> args{filter_for(row.case_name),
                                  "--gtest_output=json:" + kit::path_to_utf8(report)};
    if (row.ordinary_user && !as_ordinary_user(program, args)) {
        GTEST_SKIP() << "cannot run as a user whom permission bits bind";
    }
    const ProgramRun run =
        run_check_program(program, args, {{"HOOK_FAULT", std::string(row.fault)}});
    expect_stopped(run, row.case_name, row.stop_message, static_cast<int>(row.changed.size()));
    EXPECT_EQ(changed_lines(run.output), row.changed) << run.output;
    const std::string json = file_text(report);
    for (const std::string& line : row.changed) {
        EXPECT_TRUE(kit::contains(json, "\\n  " + line + "\\n")) << line << "\nin\n" << json;
    }
}

const std::string kDenied = std::make_error_code(std::errc::permission_denied).message();
// What the chain's deliver and hook-check do to its home.
const std::string kChainDelivered =
    "changed: + .kvt/veskery/chain-agent/.has-messages (0 bytes), "
    "+ .kvt/veskery/chain-agent/spool.db (12288 bytes)";
const std::string kChainChecked =
    "changed: + .kvt/veskery/.session-cache (40 bytes), "
    "+ .kvt/veskery/.session-cache.lock (0 bytes), - .kvt/veskery/chain-agent/.has-messages, "
    "~ .kvt/veskery/chain-agent/spool.db (12288 bytes)";

const RunChanges kRunChanges[] = {
    {"idle-ready-missing",
     kChain,
     ".idle-ready should be set after hook-idle",
     {kChainDelivered, kChainChecked, "changed: nothing"}},
    {"check-cache-in-perch",
     kCache,
     "session cache should be populated after hook-check lookup",
     {"changed: + .kvt/veskery/.session-cache.lock (0 bytes), "
      "+ .kvt/veskery/cache-agent/.session-cache (40 bytes)"}},
#ifndef _WIN32
    // A folder that a run seals still holds its files, and one that a run opens again held them
    // before: what a listing could not read is never read as removed, created or changed.
    {"check-folder-with-files,idle-seal-folder,idle-ready-missing",
     kChain,
     ".idle-ready should be set after hook-idle",
     {kChainDelivered, kChainChecked + ", + sealed/, + sealed/a (1 bytes), + sealed/b (1 bytes)",
      "changed: ? sealed/ (could not be read after the run: " + kDenied + ")"},
     true},
    {"check-folder-with-files,check-seal-folder,idle-unseal-folder,idle-ready-missing",
     kChain,
     ".idle-ready should be set after hook-idle",
     {kChainDelivered,
      kChainChecked + ", ? sealed/ (could not be read after the run: " + kDenied + ")",
      "changed: ? sealed/ (could not be read before the run: " + kDenied + ")"},
     true},
#endif
};

INSTANTIATE_TEST_SUITE_P(Report, RunChangesShown, testing::ValuesIn(kRunChanges),
                         [](const auto& info) {
                             return row_name(info.param.fault, info.param.case_name);
                         });

}  // namespace
