#include "kit/runner/run_case.hpp"

#include <exception>
#include <optional>
#include <string>

#include "kit/core/checks.hpp"
#include "kit/core/stop.hpp"
#include "kit/runner/case_session.hpp"
#include "kit/runner/cases_in_flight.hpp"

namespace kit {
namespace {

void stop_here(CaseRecord& record, CaseEnd end, std::string message, int line) {
    record.end = end;
    record.stop_file = __FILE__;
    record.stop_line = line;
    record.stop_message = std::move(message);
}

}  // namespace

CaseRecord run_case(const std::function<void()>& body, const CaseLimits& limits) {
    CasesInFlight alone;
    return run_case(body, limits, alone, {});
}

CaseRecord run_case(const std::function<void()>& body, const CaseLimits& limits,
                    CasesInFlight& in_flight, std::string_view name) {
    const auto started = std::chrono::steady_clock::now();
    CaseSession session(limits);
    CaseRecord record;
    record.name = name;
    record.start = std::chrono::system_clock::now();
    {
        const InFlightEntry listed(in_flight, name, session.resources());
        if (listed.refusal()) {
            stop_here(record, CaseEnd::not_started, *listed.refusal(), __LINE__);
        } else {
            const auto stopped = [&](CaseStop& stop) {
                record.end = CaseEnd::failed;
                record.stop_file = stop.where.file_name();
                record.stop_line = static_cast<int>(stop.where.line());
                record.stop_message = std::move(stop.message);
            };
            if (!limits.catch_exceptions) {
                // No handler for anything else: the program ends at the throw, its stack whole.
                try {
                    body();
                } catch (CaseStop& stop) {
                    stopped(stop);
                }
            } else {
                try {
                    body();
                } catch (CaseStop& stop) {
                    stopped(stop);
                } catch (const std::exception& error) {
                    // No kit operation throws these on purpose; report one as a failed set-up step.
                    session.stopping();
                    stop_here(record, CaseEnd::failed,
                              std::string(kUnexpectedFailure) + ": " + error.what(), __LINE__);
                }
            }
            // A case in flight at an interruption judges nothing: whatever its hook did after
            // the signal (on Windows the console's Ctrl-C may reach the hook as well) was not
            // the hook's own doing.
            if (std::optional<std::string> interruption = session.interruption();
                interruption && (record.passed() || record.stop_message != *interruption)) {
                if (record.passed()) {
                    session.stopping();
                    stop_here(record, CaseEnd::interrupted, std::move(*interruption), __LINE__);
                } else {
                    record.end = CaseEnd::interrupted;
                    record.stop_message = std::move(*interruption);
                }
            } else if (interruption) {
                record.end = CaseEnd::interrupted;
            }
        }
        record.homes_at_stop = session.take_homes_at_stop();
        record.kept_homes = session.settle(record.passed());
    }
    record.runs = session.run_log().runs();
    record.replays_kept = !session.interrupted();
    record.duration = std::chrono::steady_clock::now() - started;
    return record;
}

}  // namespace kit
