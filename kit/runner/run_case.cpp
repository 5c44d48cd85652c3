#include "kit/runner/run_case.hpp"

#include <exception>
#include <optional>
#include <string>

#include "kit/core/checks.hpp"
#include "kit/core/stop.hpp"
#include "kit/runner/case_session.hpp"
#include "kit/runner/cases_in_flight.hpp"

namespace kit {

CaseOutcome run_case(const std::function<void()>& body, const CaseLimits& limits) {
    CasesInFlight alone;
    return run_case(body, limits, alone, {});
}

CaseOutcome run_case(const std::function<void()>& body, const CaseLimits& limits,
                     CasesInFlight& in_flight, std::string_view name) {
    const auto started = std::chrono::steady_clock::now();
    CaseSession session(limits);
    CaseOutcome outcome;
    outcome.started = std::chrono::system_clock::now();
    {
        const InFlightEntry listed(in_flight, name, session.resources());
        if (listed.refusal()) {
            outcome.passed = false;
            outcome.file = __FILE__;
            outcome.line = __LINE__;
            outcome.message = *listed.refusal();
        } else {
            try {
                body();
            } catch (CaseStop& stop) {
                outcome.passed = false;
                outcome.file = stop.where.file_name();
                outcome.line = static_cast<int>(stop.where.line());
                outcome.message = std::move(stop.message);
                outcome.report = std::move(stop.report);
            } catch (const std::exception& error) {
                // No kit operation throws these on purpose; report one as a failed set-up step.
                outcome.passed = false;
                outcome.file = __FILE__;
                outcome.line = __LINE__;
                outcome.message = std::string(kUnexpectedFailure) + ": " + error.what();
                outcome.report = session.report();
            }
            // A case in flight at an interruption judges nothing: whatever its hook did after
            // the signal (on Windows the console's Ctrl-C may reach the hook as well) was not
            // the hook's own doing.
            if (std::optional<std::string> interruption = session.interruption();
                interruption && (outcome.passed || outcome.message != *interruption)) {
                if (outcome.passed) {
                    outcome.file = __FILE__;
                    outcome.line = __LINE__;
                    outcome.report = session.report();
                }
                outcome.passed = false;
                outcome.message = std::move(*interruption);
            }
        }
        outcome.kept_homes = session.settle(outcome.passed);
    }
    outcome.runs = session.run_log().runs();
    outcome.duration = std::chrono::steady_clock::now() - started;
    return outcome;
}

}  // namespace kit
