// The table of named cases that the runner runs.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "kit/registry/case_journal.hpp"
namespace kit {

// One case: it passes by returning and fails by stopping (see checks.hpp).
struct CaseEntry {
    std::string_view name;
    void (*function)();
};

// How one case ended.
struct CaseOutcome {
    bool passed = true;
    std::string_view file;
    int line = 0;
    std::string message;          // the exact stop message
    std::string report;           // runs and sandbox listing at the stop
    std::vector<RunRecord> runs;  // every run of the hook executable the case made
    std::chrono::system_clock::time_point started;  // when the case started
    std::chrono::nanoseconds duration{};            // the case's own time, from start to end
    std::vector<std::filesystem::path> kept_homes;  // left behind as --keep_sandbox asked
};

class CasesInFlight;

// Runs `body` as one case, with a journal of its own installed on this thread.
CaseOutcome run_case(const std::function<void()>& body, const RunLimits& limits = {});
// The same, with the case's journal listed in `in_flight` while the case runs.
CaseOutcome run_case(const std::function<void()>& body, const RunLimits& limits,
                     CasesInFlight& in_flight);

// Runs `cases` on up to `jobs` threads at once, each case on one thread with a journal of its
// own. The outcomes come back in the order of `cases`.
std::vector<CaseOutcome> run_concurrently(std::span<const CaseEntry> cases, unsigned jobs,
                                          const RunLimits& limits = {});

// Registers every entry under the suite "hook_chain", runs the selected ones under GoogleTest,
// several at once unless told otherwise, and returns the process exit status: 0 when every
// selected case passed, 101 when one failed, the command line is invalid or runs no case.
int run_cases(std::span<const CaseEntry> table, int argc, char** argv);

inline constexpr int kExitAllPassed = 0;
inline constexpr int kExitFailed = 101;

}  // namespace kit
