// Runs one case on the calling thread and makes its record.
#pragma once

#include <functional>
#include <string_view>

#include "kit/runner/case_limits.hpp"
#include "kit/runner/case_record.hpp"

namespace kit {

class CasesInFlight;

// Runs `body` as one case, with a case context of its own installed on this thread.
CaseRecord run_case(const std::function<void()>& body, const CaseLimits& limits = {});
// The same, with the case's resources listed in `in_flight` under `name` while the case runs.
// After an interrupt of `in_flight` the case is not started: it ends at once as not started
// ("interrupted by SIGINT; the case was not started"). A case in flight at the interrupt ends as
// interrupted, with the interruption as its message, whatever it found ("interrupted by SIGINT;
// the hook's processes were killed").
CaseRecord run_case(const std::function<void()>& body, const CaseLimits& limits,
                    CasesInFlight& in_flight, std::string_view name);

}  // namespace kit
