// A temporary directory that cannot hold a home stops every case, naming the directory.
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

}  // namespace
