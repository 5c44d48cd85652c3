// GoogleTest's report, with each case's own duration in its result line.
//
// With cases running at once, GoogleTest's timer for a test measures how long its body waited
// for the case, not how long the case took. This printer wraps GoogleTest's own and has the
// "[       OK ]" and "[  FAILED  ]" lines written by gtest_result_line, with the duration in the
// case's facts, and just before that line one "sandbox kept: PATH" line for each home the case
// kept, passed or failed. It also turns a run whose filter selects no case into one line on
// standard error, and ends the report of an interrupted run with a line that says what
// interrupted it.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <string_view>

#include "kit/runner/case_facts.hpp"
#include "kit/runner/cases_in_flight.hpp"

namespace kit {

// How the report names a home that --keep_sandbox left behind, on a line of its own after the
// case's runs.
inline constexpr std::string_view kSandboxKeptLabel = "sandbox kept: ";
// How the report of a passed case names the script that replays each of its runs from the copy
// kept of its start, one line per run, in their order, after the home's line.
inline constexpr std::string_view kReplayScriptLabel = "  replay script: ";

// The last line of an interrupted run's report: "hook_chain: the run was interrupted by SIGINT;
// 3 cases were interrupted, 4 cases were not started".
std::string interruption_line(std::string_view program, const InterruptionSummary& summary);

class CaseReportPrinter : public testing::TestEventListener {
  public:
    // `program` names the program in the line about an empty selection; `cases` tells whether
    // the run was interrupted; `facts` holds each case's. Both must outlive the printer.
    CaseReportPrinter(std::unique_ptr<testing::TestEventListener> wrapped, std::string program,
                      const CasesInFlight& cases, const CaseFactsBook& facts);

    // True when the filter selected no test at all: the run is a failure.
    bool selected_nothing() const { return selected_nothing_; }

    void OnTestProgramStart(const testing::UnitTest& unit_test) override;
    void OnTestIterationStart(const testing::UnitTest& unit_test, int iteration) override;
    void OnEnvironmentsSetUpStart(const testing::UnitTest& unit_test) override;
    void OnEnvironmentsSetUpEnd(const testing::UnitTest& unit_test) override;
    void OnTestSuiteStart(const testing::TestSuite& test_suite) override;
#ifndef GTEST_REMOVE_LEGACY_TEST_CASEAPI_
    // GoogleTest's own printer still prints the suite lines from these.
    void OnTestCaseStart(const testing::TestCase& test_case) override;
    void OnTestCaseEnd(const testing::TestCase& test_case) override;
#endif
    void OnTestStart(const testing::TestInfo& test_info) override;
    void OnTestDisabled(const testing::TestInfo& test_info) override;
    void OnTestPartResult(const testing::TestPartResult& result) override;
    void OnTestEnd(const testing::TestInfo& test_info) override;
    void OnTestSuiteEnd(const testing::TestSuite& test_suite) override;
    void OnEnvironmentsTearDownStart(const testing::UnitTest& unit_test) override;
    void OnEnvironmentsTearDownEnd(const testing::UnitTest& unit_test) override;
    void OnTestIterationEnd(const testing::UnitTest& unit_test, int iteration) override;
    void OnTestProgramEnd(const testing::UnitTest& unit_test) override;

  private:
    std::unique_ptr<testing::TestEventListener> wrapped_;
    std::string program_;
    const CasesInFlight& cases_;
    const CaseFactsBook& facts_;
    bool selected_nothing_ = false;  // then nothing else is printed
    bool color_;
};

}  // namespace kit
