// The XML or JSON report that --gtest_output asks for, written by this program.
//
// GoogleTest times a test by its body, and with cases running at once the first body waits for
// the whole pass while the others find their outcome ready: its own report would give the first
// case all the time and every other case none. So GoogleTest's report writer is taken out and
// this one writes the same report, in GoogleTest's layout, with each case's own start and
// duration in `timestamp` and `time`, the attributes that JUnit dashboards read.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <string>

#include "kit/runner/report_file_path.hpp"

namespace kit {

// Each case's own start and duration, as the runner measured them.
class CaseTimes {
  public:
    struct Span {
        std::chrono::system_clock::time_point start;
        std::chrono::milliseconds duration{};
    };
    void record(std::string name, Span span) { spans_[std::move(name)] = span; }
    const Span* find(const std::string& name) const;

  private:
    std::map<std::string, Span, std::less<>> spans_;
};

// Writes the report at the end of each iteration, as GoogleTest does. `times` must outlive it.
class CaseReportFile : public testing::EmptyTestEventListener {
  public:
    CaseReportFile(ReportFile file, const CaseTimes& times);

    void OnTestIterationEnd(const testing::UnitTest& unit_test, int iteration) override;

    // The line that says why the last write failed; empty when every write succeeded.
    const std::string& error() const { return error_; }

  private:
    ReportFile file_;
    const CaseTimes& times_;
    std::string error_;
};

}  // namespace kit
