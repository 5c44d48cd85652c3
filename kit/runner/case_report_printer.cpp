#include "kit/runner/case_report_printer.hpp"

#include <cstdio>
#include <optional>
#include <string>

#include "kit/files/path_text.hpp"
#include "kit/runner/gtest_result_line.hpp"
#include "kit/sandbox/home_snapshot.hpp"

namespace kit {
namespace {

const char* find_property(const testing::TestResult& result, const char* key) {
    for (int i = 0; i < result.test_property_count(); ++i) {
        const testing::TestProperty& property = result.GetTestProperty(i);
        if (std::string_view(property.key()) == key) {
            return property.value();
        }
    }
    return nullptr;
}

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
                                     std::string program, const CasesInFlight& cases)
    : wrapped_(std::move(wrapped)),
      program_(std::move(program)),
      cases_(cases),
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
    const char* duration_ms = find_property(*test_info.result(), kCaseDurationProperty);
    if (duration_ms == nullptr || test_info.result()->Skipped()) {
        wrapped_->OnTestEnd(test_info);
        return;
    }
    // A failed case names its kept home in its failure text, with a replay line per run; a
    // passed one has no such text, so its runs are named by their replay scripts.
    if (test_info.result()->Passed()) {
        const testing::TestResult& result = *test_info.result();
        for (int i = 0; i < result.test_property_count(); ++i) {
            const testing::TestProperty& property = result.GetTestProperty(i);
            if (std::string_view(property.key()) == kSandboxKeptProperty) {
                std::printf("%.*s%s\n", static_cast<int>(kSandboxKeptLabel.size()),
                            kSandboxKeptLabel.data(), property.value());
                for (const auto& script : replay_scripts_of(utf8_to_path(property.value()))) {
                    std::printf("%.*s%s\n", static_cast<int>(kReplayScriptLabel.size()),
                                kReplayScriptLabel.data(), path_to_utf8(script).c_str());
                }
            }
        }
    }
    print_gtest_result_line(test_info, duration_ms, color_);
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
