// The XML or JSON report that --gtest_output asks for, written by this program in GoogleTest's
// layout, from the cases' records.
//
// With cases running at once, GoogleTest's timer for a test measures how long its body waited for
// the case, not how long the case took, so the report gives each case its own start and duration
// in `timestamp` and `time`, the attributes that JUnit dashboards read. Each case's test has the
// properties `case_duration_ms` (that duration in milliseconds) and, for each home --keep_sandbox
// kept, `sandbox_kept` (its absolute path), in this order. A repeated run gives its suite the
// figures of the hook's latency as properties ("hook-check_runs", "hook-check_median_ms", ...).
#pragma once

#include <string>

#include "kit/runner/hook_latency.hpp"
#include "kit/runner/report_file_path.hpp"
#include "kit/runner/run_output.hpp"

namespace kit {

struct ReportFileSettings {
    std::string suite;
    int repeat = 1;
    bool shuffle = false;  // --gtest_shuffle: the report names each iteration's seed
};

// Writes the report at the end of each iteration, as GoogleTest does.
class ReportFileOutput final : public RunOutput {
  public:
    ReportFileOutput(ReportFile file, ReportFileSettings settings);

    void iteration_start(const IterationStart& event) override;
    void iteration_end(const IterationEnd& event) override;

    // The line that says why the last write failed; empty when every write succeeded.
    const std::string& error() const { return error_; }

  private:
    ReportFile file_;
    ReportFileSettings settings_;
    int random_seed_ = 0;  // of the iteration that runs
    HookLatencyTally latency_{settings_.suite};
    std::string error_;
};

}  // namespace kit
