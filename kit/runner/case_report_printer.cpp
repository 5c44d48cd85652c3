#include "kit/runner/case_report_printer.hpp"

#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>

#include "kit/files/path_text.hpp"
#include "kit/runner/gtest_result_line.hpp"
#include "kit/sandbox/home_snapshot.hpp"

namespace kit {
namespace {

std::size_t matching_tests(const testing::UnitTest& unit_test) {
    std::size_t count = 0;
    for (int s = 0; s < unit_test.total_test_suite_count(); ++s) {
        const testing::TestSuite& suite = *unit_test.GetTestSuite(s);
        for (int t = 0; t < suite.total_test_count(); ++t) {
            const testing::TestInfo& test = *suite.GetTestInfo(t);
            // A test that another shard runs was selected all the same.
            if (test.should_run() || test.is_in_another_shard()) {
                ++count;
            }
        }
    }
    return count;
}

std::string cases_text(std::size_t count, std::string_view what) {
    return std::to_string(count) + (count == 1 ? " case was " : " cases were ") + std::string(what);
}

}  // namespace

std::string interruption_line(std::string_view program, const InterruptionSummary& summary) {
    return std::string(program) + ": the run was interrupted by " + summary.cause + "; " +
           cases_text(summary.interrupted, "interrupted") + ", " +
           cases_text(summary.not_started, "not started");
}

CaseReportPrinter::CaseReportPrinter(std::unique_ptr<testing::TestEventListener> wrapped,
                                     std::string program, const CasesInFlight& cases,
                                     const CaseFactsBook& facts)
    : wrapped_(std::move(wrapped)),
      program_(std::move(program)),
      cases_(cases),
      facts_(facts),
      color_(gtest_colours_output()) {}

void CaseReportPrinter::OnTestProgramStart(const testing::UnitTest& unit_test) {
    if (matching_tests(unit_test) == 0) {
        selected_nothing_ = true;
        const std::string filter = GTEST_FLAG_GET(filter);
        std::fflush(stdout);
        std::fprintf(stderr, "%s: --gtest_filter=%s selects no case (see --gtest_list_tests)\n",
                     program_.c_str(), filter.c_str());
        std::fflush(stderr);
        return;
    }
    wrapped_->OnTestProgramStart(unit_test);
}

void CaseReportPrinter::OnTestIterationStart(const testing::UnitTest& unit_test, int iteration) {
    if (!selected_nothing_) {
        wrapped_->OnTestIterationStart(unit_test, iteration);
    }
}

void CaseReportPrinter::OnEnvironmentsSetUpStart(const testing::UnitTest& unit_test) {
    if (!selected_nothing_) {
        wrapped_->OnEnvironmentsSetUpStart(unit_test);
    }
}

void CaseReportPrinter::OnEnvironmentsSetUpEnd(const testing::UnitTest& unit_test) {
    if (!selected_nothing_) {
        wrapped_->OnEnvironmentsSetUpEnd(unit_test);
    }
}

void CaseReportPrinter::OnTestSuiteStart(const testing::TestSuite& test_suite) {
    wrapped_->OnTestSuiteStart(test_suite);
}

#ifndef GTEST_REMOVE_LEGACY_TEST_CASEAPI_
void CaseReportPrinter::OnTestCaseStart(const testing::TestCase& test_case) {
    wrapped_->OnTestCaseStart(test_case);
}

void CaseReportPrinter::OnTestCaseEnd(const testing::TestCase& test_case) {
    wrapped_->OnTestCaseEnd(test_case);
}
#endif

void CaseReportPrinter::OnTestStart(const testing::TestInfo& test_info) {
    wrapped_->OnTestStart(test_info);
}

void CaseReportPrinter::OnTestDisabled(const testing::TestInfo& test_info) {
    wrapped_->OnTestDisabled(test_info);
}

void CaseReportPrinter::OnTestPartResult(const testing::TestPartResult& result) {
    wrapped_->OnTestPartResult(result);
}

void CaseReportPrinter::OnTestEnd(const testing::TestInfo& test_info) {
    // A test that ran no case in this iteration (one skipped by --gtest_fail_fast) ends as
    // GoogleTest ends it.
    const CaseFacts* facts = facts_.find(test_info);
    if (facts == nullptr) {
        wrapped_->OnTestEnd(test_info);
        return;
    }
    // A failed case has a replay line per run in its failure text; a passed one has no such
    // text, so its runs are named by their replay scripts.
    for (const std::filesystem::path& home : facts->kept_homes) {
        std::printf("%.*s%s\n", static_cast<int>(kSandboxKeptLabel.size()),
                    kSandboxKeptLabel.data(), path_to_utf8(home).c_str());
        if (facts->passed) {
            for (const std::filesystem::path& script : replay_scripts_of(home)) {
                std::printf("%.*s%s\n", static_cast<int>(kReplayScriptLabel.size()),
                            kReplayScriptLabel.data(), path_to_utf8(script).c_str());
            }
        }
    }
    print_gtest_result_line(test_info, facts->duration, color_);
}

void CaseReportPrinter::OnTestSuiteEnd(const testing::TestSuite& test_suite) {
    wrapped_->OnTestSuiteEnd(test_suite);
}

void CaseReportPrinter::OnEnvironmentsTearDownStart(const testing::UnitTest& unit_test) {
    if (!selected_nothing_) {
        wrapped_->OnEnvironmentsTearDownStart(unit_test);
    }
}

void CaseReportPrinter::OnEnvironmentsTearDownEnd(const testing::UnitTest& unit_test) {
    if (!selected_nothing_) {
        wrapped_->OnEnvironmentsTearDownEnd(unit_test);
    }
}

void CaseReportPrinter::OnTestIterationEnd(const testing::UnitTest& unit_test, int iteration) {
    if (selected_nothing_) {
        return;
    }
    wrapped_->OnTestIterationEnd(unit_test, iteration);
    if (const std::optional<InterruptionSummary> interruption = cases_.interruption()) {
        std::printf("%s\n", interruption_line(program_, *interruption).c_str());
        std::fflush(stdout);
    }
}

void CaseReportPrinter::OnTestProgramEnd(const testing::UnitTest& unit_test) {
    if (!selected_nothing_) {
        wrapped_->OnTestProgramEnd(unit_test);
    }
}

}  // namespace kit
