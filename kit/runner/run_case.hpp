// Runs one case on the calling thread and tells how it ended.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "kit/runner/case_limits.hpp"
#include "kit/runner/run_log.hpp"

namespace kit {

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

// Runs `body` as one case, with a case context of its own installed on this thread.
CaseOutcome run_case(const std::function<void()>& body, const CaseLimits& limits = {});
// The same, with the case's resources listed in `in_flight` under `name` while the case runs.
// After an
// interrupt of `in_flight` the case is not started: it fails at once, as interrupted
// ("interrupted by SIGINT; the case was not started"). A case in flight at the interrupt fails
// with the interruption as its message, whatever it found ("interrupted by SIGINT; the hook's
// processes were killed").
CaseOutcome run_case(const std::function<void()>& body, const CaseLimits& limits,
                     CasesInFlight& in_flight, std::string_view name);

}  // namespace kit
