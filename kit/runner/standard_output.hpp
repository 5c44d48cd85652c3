// Standard output carries the report. Once a write of it has failed the run cannot pass, so
// running the cases still to come would only cost their time: the cases in flight are stopped as
// an interrupt stops them (their hooks killed, their homes removed), no other case starts, and the
// exit status says the report was lost.
#pragma once

#include <optional>
#include <string_view>
#include <system_error>

#include "kit/runner/cases_in_flight.hpp"
#include "kit/runner/run_output.hpp"

namespace kit {

// How a stopped case names the cause after "interrupted by ".
inline constexpr std::string_view kFailedReportWrite =
    "a failed write of the report to standard output";

class StandardOutputWatch final : public RunOutput {
  public:
    explicit StandardOutputWatch(CasesInFlight& cases) : cases_(cases) {}

    // After the console report in the list of outputs, it runs just after the report has written
    // and flushed a case's first line, the last moment before the program waits for that case.
    void case_start(const CaseStart& event) override;

    // Once it has seen a failed write and stopped the cases: the write's error, empty when it is
    // not known. Nothing before.
    const std::optional<std::error_code>& failure() const { return failure_; }

  private:
    CasesInFlight& cases_;
    std::optional<std::error_code> failure_;
};

// `status`, the run's outcome once the report is written; kExitFailed, with one line on standard
// error naming `program`, when standard output has failed a write (`seen`: what a watch saw) or
// fails the flush now.
int status_after_report(std::string_view program, int status,
                        const std::optional<std::error_code>& seen = std::nullopt);

}  // namespace kit
