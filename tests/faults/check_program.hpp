// Runs a check program as a child and reads its report.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "kit/process/child_process.hpp"

namespace faults_test {

inline const std::filesystem::path kFaultyCheckProgram = FAULTY_CHECK_PROGRAM;
inline const std::filesystem::path kMissingHookCheckProgram = MISSING_HOOK_CHECK_PROGRAM;
inline const std::filesystem::path kMissingHookPath = MISSING_HOOK_PATH;  // never built
// A program of GoogleTest alone, linked as the check program is, to show GoogleTest's own help.
inline const std::filesystem::path kGTestHelpProgram = GTEST_HELP_PROGRAM;

struct ProgramRun {
    int exit_code = -1;
    std::string output;  // standard output, then standard error
};

// Runs `program` with `args` and `env` set over the inherited environment. A program that cannot
// be run fails the calling test.
ProgramRun run_check_program(const std::filesystem::path& program,
                             const std::vector<std::string>& args,
                             const std::vector<kit::EnvVar>& env);

// The program and arguments that run `program` bound by permission bits, as an ordinary user is.
// Root is, once the two capabilities that override them are out of its bounding set; the hook
// it starts inherits that set. Any other user is bound anyway. False when this cannot be
// arranged.
bool as_ordinary_user(std::filesystem::path& program, std::vector<std::string>& args);

#ifndef _WIN32
// util-linux, which every Debian system has.
inline constexpr const char* kSetpriv = "/usr/bin/setpriv";
#endif

// Runs one case of the faulty check program with HOOK_FAULT set to `fault` (empty: no fault).
ProgramRun run_faulty_case(std::string_view fault, std::string_view case_name);

// "--gtest_filter=hook_chain.<case>".
std::string filter_for(std::string_view case_name);

// How the runner frames a stop message in its report: the message stands alone after "Failed",
// and a blank line separates it from the case's runs.
std::string framed_stop_message(std::string_view message);

// The runner's report lines for one case.
std::string ok_line(std::string_view case_name);
std::string failed_line(std::string_view case_name);
std::string run_line(std::string_view case_name);

// True when the report lists exactly `runs` hook runs of the failed case.
bool reports_runs(const std::string& output, int runs);

// How many times `part` stands in `text`, none overlapping another.
std::size_t occurrences(std::string_view text, std::string_view part);

}  // namespace faults_test
