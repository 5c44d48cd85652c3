#include "kit/registry/case_report_printer.hpp"

#include <cstdio>
#include <cstdlib>
#include <string>

#ifdef _WIN32
#include <io.h>
#define KIT_ISATTY _isatty
#define KIT_FILENO _fileno
#else
#include <unistd.h>
#define KIT_ISATTY isatty
#define KIT_FILENO fileno
#endif

namespace kit {
namespace {

bool equals_ignoring_case(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) {
        return false;
    }
    for (std::size_t i = 0; i < a.size(); ++i) {
        const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
        if (lower(a[i]) != lower(b[i])) {
            return false;
        }
    }
    return true;
}

// GoogleTest's rule for --gtest_color as it builds with GCC, MinGW included: "auto" colours a
// terminal whose TERM is known to take ANSI colours.
bool should_use_color() {
    const std::string flag = GTEST_FLAG_GET(color);
    if (equals_ignoring_case(flag, "auto")) {
        const char* term = std::getenv("TERM");
        const std::string_view name = term ? term : "";
        const bool term_has_color =
            name == "xterm" || name == "xterm-color" || name == "xterm-256color" ||
            name == "screen" || name == "screen-256color" || name == "tmux" ||
            name == "tmux-256color" || name == "rxvt-unicode" || name == "rxvt-unicode-256color" ||
            name == "linux" || name == "cygwin";
        return KIT_ISATTY(KIT_FILENO(stdout)) != 0 && term_has_color;
    }
    return equals_ignoring_case(flag, "yes") || equals_ignoring_case(flag, "true") ||
           equals_ignoring_case(flag, "t") || flag == "1";
}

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

}  // namespace

CaseReportPrinter::CaseReportPrinter(std::unique_ptr<testing::TestEventListener> wrapped,
                                     std::string program)
    : wrapped_(std::move(wrapped)), program_(std::move(program)), color_(should_use_color()) {}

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
    // A failed case names its kept home in its failure text; a passed one has none.
    if (test_info.result()->Passed()) {
        const testing::TestResult& result = *test_info.result();
        for (int i = 0; i < result.test_property_count(); ++i) {
            const testing::TestProperty& property = result.GetTestProperty(i);
            if (std::string_view(property.key()) == kSandboxKeptProperty) {
                std::printf("%.*s%s\n", static_cast<int>(kSandboxKeptLabel.size()),
                            kSandboxKeptLabel.data(), property.value());
            }
        }
    }
    print_result_line(test_info, duration_ms);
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
    if (!selected_nothing_) {
        wrapped_->OnTestIterationEnd(unit_test, iteration);
    }
}

void CaseReportPrinter::OnTestProgramEnd(const testing::UnitTest& unit_test) {
    if (!selected_nothing_) {
        wrapped_->OnTestProgramEnd(unit_test);
    }
}

// As GoogleTest prints it; its brief printer shows failed tests only.
void CaseReportPrinter::print_result_line(const testing::TestInfo& test_info,
                                          std::string_view duration_ms) {
    const bool passed = test_info.result()->Passed();
    if (passed && GTEST_FLAG_GET(brief)) {
        return;
    }
    const char* label = passed ? "[       OK ] " : "[  FAILED  ] ";
    if (color_) {
        std::printf("\033[0;3%sm%s\033[m", passed ? "2" : "1", label);
    } else {
        std::printf("%s", label);
    }
    std::printf("%s.%s", test_info.test_suite_name(), test_info.name());
    if (GTEST_FLAG_GET(print_time)) {
        std::printf(" (%.*s ms)\n", static_cast<int>(duration_ms.size()), duration_ms.data());
    } else {
        std::printf("\n");
    }
    std::fflush(stdout);
}

}  // namespace kit
