// The XML or JSON report that --gtest_output asks for, written by this program.
//
// GoogleTest times a test by its body, and with cases running at once the first body waits for
// the whole pass while the others find their outcome ready: its own report would give the first
// case all the time and every other case none. So GoogleTest's report writer is taken out and
// this one writes the same report, in GoogleTest's layout, with each case's own start and
// duration in `timestamp` and `time`, the attributes that JUnit dashboards read. Each case's
// test has the properties `case_duration_ms` (that duration in milliseconds) and, for each home
// --keep_sandbox kept, `sandbox_kept` (its absolute path), in this order.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "kit/runner/case_facts.hpp"
#include "kit/runner/report_file_path.hpp"

namespace kit {

// Writes the report at the end of each iteration, as GoogleTest does. `facts` must outlive it.
class CaseReportFile : public testing::EmptyTestEventListener {
  public:
    CaseReportFile(ReportFile file, const CaseFactsBook& facts);

    void OnTestIterationEnd(const testing::UnitTest& unit_test, int iteration) override;

    // The line that says why the last write failed; empty when every write succeeded.
    const std::string& error() const { return error_; }

  private:
    ReportFile file_;
    const CaseFactsBook& facts_;
    std::string error_;
};

}  // namespace kit
