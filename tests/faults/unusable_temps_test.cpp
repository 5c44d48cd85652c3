// A temporary directory that cannot hold a home stops every case, naming the directory; one that
// can, whatever form names it, holds every case in homes named by absolute paths.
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

// A temporary directory that cannot hold a home stops every case, naming the directory.
struct UnusableTemp {
    std::string_view name;
    // Makes the directory's stand-in in `scratch` and returns the variables that point to it.
    std::vector<kit::EnvVar> (*make)(const std::filesystem::path& scratch);
    // The description after "unexpected failure: " (on Windows its start), from the variables.
    std::string (*description)(const std::filesystem::path& scratch);
};

std::vector<kit::EnvVar> temp_variables(const std::string& value) {
    return {{"TMPDIR", value}, {"TMP", value}, {"TEMP", value}};
}

#ifdef _WIN32
// Windows' GetTempPathW refuses a TMP or TEMP whose value does not fit in MAX_PATH; the folder
// need not exist for that.
std::string too_long_temp(const std::filesystem::path& scratch) {
    std::string value = kit::path_to_utf8(scratch) + "\\";
    value.append(300 - value.size(), 'x');
    return value;
}
#endif

const UnusableTemp kUnusableTemps[] = {
    {"missing",
     [](const std::filesystem::path& scratch) {
         return temp_variables(kit::path_to_utf8(scratch / "missing"));
     },
     [](const std::filesystem::path& scratch) {
#ifdef _WIN32
         // GetTempPathW adds the separator; the description that follows is the C++ library's.
         return "the temporary directory " + kit::path_to_utf8(scratch / "missing") + "\\: ";
#else
         return "the temporary directory " + kit::path_to_utf8(scratch / "missing") +
                " (TMPDIR): " +
                std::make_error_code(std::errc::no_such_file_or_directory).message();
#endif
     }},
#ifdef _WIN32
    {"too_long",
     [](const std::filesystem::path& scratch) { return temp_variables(too_long_temp(scratch)); },
     [](const std::filesystem::path&) {
         return std::string(
                    "TMP is 300 characters long, TEMP is 300 characters long; Windows "
                    "takes a temporary directory of at most 258 characters: ") +
                kit::win32_error(ERROR_FILENAME_EXCED_RANGE).message();
     }},
#endif
};

class UnusableTemps : public testing::TestWithParam<UnusableTemp> {};

TEST_P(UnusableTemps, StopEveryCaseNamingTheDirectory) {
    const UnusableTemp& row = GetParam();
    const FaultProcesses processes;
    const ProgramRun run = run_check_program(kFaultyCheckProgram, {}, row.make(processes.folder()));
    EXPECT_EQ(run.exit_code, 101) << run.output;
    const std::string message = "unexpected failure: " + row.description(processes.folder());
    for (const std::string_view case_name :
         {kChain, kClearsIdle, kDrains, kNoMessages, kLeavesInbox, kSetsIdle, kCache}) {
        EXPECT_TRUE(kit::contains(run.output, failed_line(case_name))) << run.output;
    }
    const std::string framed = "Failed\n" + message;
    std::size_t stops = 0;
    for (std::size_t at = run.output.find(framed); at != std::string::npos;
         at = run.output.find(framed, at + 1)) {
        ++stops;
    }
    EXPECT_EQ(stops, 7u) << "expected every case to stop with\n"
                         << message << "\nin\n"
                         << run.output;
}

INSTANTIATE_TEST_SUITE_P(Temps, UnusableTemps, testing::ValuesIn(kUnusableTemps),
                         [](const auto& info) { return std::string(info.param.name); });

// A temporary directory named in any form the system takes holds the homes as well: every case
// passes, each hook run is given an absolute home directly inside it, and the kept homes are
// named by those absolute paths.
struct UsableTemp {
    std::string_view name;
    // Where the directory is made, from a folder of the test's own.
    std::filesystem::path (*folder)(const std::filesystem::path& scratch);
    // How TMPDIR, TMP and TEMP name it.
    std::string (*value)(const std::filesystem::path& folder);
};

const UsableTemp kUsableTemps[] = {
    // Relative to the folder the program starts in, which is this test's. Windows makes TMP
    // absolute itself.
    {"relative",
     [](const std::filesystem::path& scratch) {
         return std::filesystem::current_path() / scratch.filename();
     },
     [](const std::filesystem::path& folder) { return kit::path_to_utf8(folder.filename()); }},
#ifndef _WIN32
    // About 2900 bytes: far past the 512 that SQLite's own file layer takes for a database's
    // path, well inside what the system takes. Windows takes no TMP this long.
    {"long",
     [](const std::filesystem::path& scratch) {
         std::filesystem::path folder = scratch;
         for (int level = 0; level < 12; ++level) {
             folder /= std::string(240, 'd');
         }
         return folder;
     },
     [](const std::filesystem::path& folder) { return kit::path_to_utf8(folder); }},
#endif
};

// The folder of a row, made for the test and removed with what the program kept in it.
class RowFolder {
  public:
    explicit RowFolder(std::filesystem::path path) : path_(std::move(path)) {
        std::filesystem::create_directories(path_);
    }
    ~RowFolder() {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    RowFolder(const RowFolder&) = delete;
    RowFolder& operator=(const RowFolder&) = delete;

  private:
    std::filesystem::path path_;
};

// The HOME of every call the fault hook recorded.
std::vector<std::string> recorded_homes(const std::filesystem::path& record) {
    std::ifstream in(record, std::ios::binary);
    std::vector<std::string> homes;
    constexpr std::string_view label = "env HOME=";
    for (std::string line; std::getline(in, line);) {
        if (line.starts_with(label)) {
            homes.push_back(line.substr(label.size()));
        }
    }
    return homes;
}

// A path as the removal command of the kept-homes line quotes it.
std::string quoted_for_removal(const std::string& path) {
#ifdef _WIN32
    return "\"" + path + "\"";
#else
    return "'" + path + "'";
#endif
}

class UsableTemps : public testing::TestWithParam<UsableTemp> {};

TEST_P(UsableTemps, HoldEveryCaseInHomesNamedByAbsolutePaths) {
    const UsableTemp& row = GetParam();
    const FaultProcesses processes;
    const std::filesystem::path folder = row.folder(processes.folder());
    const RowFolder made(folder);
    const std::filesystem::path record = processes.folder() / "record";
    std::vector<kit::EnvVar> env = temp_variables(row.value(folder));
    env.push_back({"HOOK_RECORD", kit::path_to_utf8(record)});
    // One case at a time, so that no two calls append to the record at once.
    const ProgramRun run =
        run_check_program(kFaultyCheckProgram, {"--keep_sandbox=all", "--jobs=1"}, env);
    EXPECT_EQ(run.exit_code, 0) << run.output;
    for (const std::string_view case_name :
         {kChain, kClearsIdle, kDrains, kNoMessages, kLeavesInbox, kSetsIdle, kCache}) {
        EXPECT_TRUE(kit::contains(run.output, ok_line(case_name))) << run.output;
    }
    EXPECT_TRUE(kit::contains(run.output, " in " + kit::path_to_utf8(folder) + " (")) << run.output;
    const std::size_t removal = run.output.find("; remove them with: ");
    ASSERT_NE(removal, std::string::npos) << run.output;
    const std::string removal_line =
        run.output.substr(removal, run.output.find('\n', removal) - removal);

    const std::vector<std::string> homes = recorded_homes(record);
    ASSERT_FALSE(homes.empty()) << "no call recorded";
    for (const std::string& home : homes) {
        const std::filesystem::path path = kit::utf8_to_path(home);
        EXPECT_TRUE(path.is_absolute()) << home;
        EXPECT_EQ(path.parent_path(), folder) << home;
        EXPECT_TRUE(kit::contains(removal_line, quoted_for_removal(home)))
            << home << " is not named in\n"
            << removal_line;
    }
}

INSTANTIATE_TEST_SUITE_P(Temps, UsableTemps, testing::ValuesIn(kUsableTemps),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
