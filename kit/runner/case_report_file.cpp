#include "kit/runner/case_report_file.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iomanip>
#include <nlohmann/json.hpp>
#include <sstream>
#include <system_error>
#include <utility>
#include <vector>

#include "kit/files/path_text.hpp"

namespace kit {
namespace fs = std::filesystem;
namespace {

std::int64_t epoch_ms(std::chrono::system_clock::time_point at) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(at.time_since_epoch()).count();
}

// Local time, without the zone, as GoogleTest writes it: YYYY-MM-DDThh:mm:ss and then
// ".sss" (XML) or "Z" (JSON, GoogleTest's own choice although the time is local).
std::string timestamp(std::int64_t ms, bool json) {
    const std::time_t seconds = static_cast<std::time_t>(ms / 1000);
    std::tm local{};
#ifdef _WIN32
    if (localtime_s(&local, &seconds) != 0) {
        return "";
    }
#else
    if (localtime_r(&seconds, &local) == nullptr) {
        return "";
    }
#endif
    std::ostringstream text;
    text << std::put_time(&local, "%Y-%m-%dT%H:%M:%S");
    if (json) {
        text << "Z";
    } else {
        text << "." << std::setw(3) << std::setfill('0') << ms % 1000;
    }
    return text.str();
}

std::string seconds(std::int64_t ms) {
    std::ostringstream text;
    text << static_cast<double>(ms) * 1e-3;
    return text.str();
}

// The start and duration the report gives a test: its case's own, when it ran one in this
// iteration; GoogleTest's otherwise (a test that --gtest_fail_fast skipped has none, and
// GoogleTest gives it the epoch and no time).
struct TestSpan {
    std::int64_t start_ms;
    std::int64_t duration_ms;
};

TestSpan case_span(const CaseFacts& facts) {
    return {epoch_ms(facts.start), facts.duration.count()};
}

TestSpan span_of(const testing::TestInfo& test, const CaseFactsBook& book) {
    if (const CaseFacts* facts = book.find(test)) {
        return case_span(*facts);
    }
    return {test.result()->start_timestamp(), test.result()->elapsed_time()};
}

// A suite's cases started before GoogleTest started the suite, so its span is theirs: from the
// first case's start to the last case's end. A test that ran no case has no span to add.
TestSpan suite_span(const testing::TestSuite& suite, const CaseFactsBook& book) {
    TestSpan span{suite.start_timestamp(), suite.elapsed_time()};
    std::int64_t end = span.start_ms + span.duration_ms;
    for (int t = 0; t < suite.total_test_count(); ++t) {
        if (const CaseFacts* facts = book.find(*suite.GetTestInfo(t))) {
            const TestSpan own = case_span(*facts);
            span.start_ms = std::min(span.start_ms, own.start_ms);
            end = std::max(end, own.start_ms + own.duration_ms);
        }
    }
    span.duration_ms = end - span.start_ms;
    return span;
}

// GoogleTest's own time for the whole report counts from the program's start and covers the last
// iteration only, and the cases' clocks are not its: the report's span is stretched to cover
// every suite's, so that no suite seems to outlast the run that holds it.
TestSpan report_span(const testing::UnitTest& unit_test, const CaseFactsBook& book) {
    TestSpan span{unit_test.start_timestamp(), unit_test.elapsed_time()};
    std::int64_t end = span.start_ms + span.duration_ms;
    for (int s = 0; s < unit_test.total_test_suite_count(); ++s) {
        const testing::TestSuite& suite = *unit_test.GetTestSuite(s);
        if (suite.reportable_test_count() > 0) {
            const TestSpan own = suite_span(suite, book);
            span.start_ms = std::min(span.start_ms, own.start_ms);
            end = std::max(end, own.start_ms + own.duration_ms);
        }
    }
    span.duration_ms = end - span.start_ms;
    return span;
}

using Properties = std::vector<std::pair<std::string, std::string>>;

// A case's properties: its duration first, then each home it kept.
Properties case_properties(const CaseFacts* facts) {
    Properties properties;
    if (facts != nullptr) {
        properties.emplace_back("case_duration_ms", std::to_string(facts->duration.count()));
        for (const fs::path& home : facts->kept_homes) {
            properties.emplace_back("sandbox_kept", path_to_utf8(home));
        }
    }
    return properties;
}

std::string location(const testing::TestPartResult& part) {
    std::string text = part.file_name() ? part.file_name() : "unknown file";
    if (part.line_number() >= 0) {
        text.append(":").append(std::to_string(part.line_number()));
    }
    return text;
}

bool is_valid_xml_char(unsigned char c) {
    return c >= 0x20 || c == '\t' || c == '\n' || c == '\r';
}

std::string xml_escaped(std::string_view text, bool attribute) {
    std::string out;
    out.reserve(text.size());
    for (const char ch : text) {
        const auto c = static_cast<unsigned char>(ch);
        switch (ch) {
            case '<':
                out += "&lt;";
                break;
            case '>':
                out += "&gt;";
                break;
            case '&':
                out += "&amp;";
                break;
            case '\'':
                out += attribute ? "&apos;" : "'";
                break;
            case '"':
                out += attribute ? "&quot;" : "\"";
                break;
            default:
                if (!is_valid_xml_char(c)) {
                    break;
                }
                if (attribute && c < 0x20) {
                    constexpr const char* kHex = "0123456789ABCDEF";
                    out.append("&#x").append(1, kHex[c >> 4]).append(1, kHex[c & 15]).append(";");
                } else {
                    out += ch;
                }
        }
    }
    return out;
}

std::string cdata(std::string_view text) {
    std::string out = "<![CDATA[";
    for (const char ch : text) {
        if (is_valid_xml_char(static_cast<unsigned char>(ch))) {
            out += ch;
        }
        if (out.ends_with("]]>")) {
            out.replace(out.size() - 3, 3, "]]>]]&gt;<![CDATA[");
        }
    }
    return out + "]]>";
}

void attribute(std::string& out, std::string_view name, std::string_view value) {
    out.append(" ").append(name).append("=\"").append(xml_escaped(value, true)).append("\"");
}

std::string properties_as_attributes(const testing::TestResult& result) {
    std::string out;
    for (int i = 0; i < result.test_property_count(); ++i) {
        attribute(out, result.GetTestProperty(i).key(), result.GetTestProperty(i).value());
    }
    return out;
}

void xml_test(std::string& out, const testing::TestInfo& test, const CaseFactsBook& book) {
    const testing::TestResult& result = *test.result();
    const TestSpan span = span_of(test, book);
    out.append("    <testcase");
    attribute(out, "name", test.name());
    attribute(out, "file", test.file());
    attribute(out, "line", std::to_string(test.line()));
    attribute(out, "status", test.should_run() ? "run" : "notrun");
    attribute(out, "result",
              test.should_run() ? (result.Skipped() ? "skipped" : "completed") : "suppressed");
    attribute(out, "time", seconds(span.duration_ms));
    attribute(out, "timestamp", timestamp(span.start_ms, false));
    attribute(out, "classname", test.test_suite_name());
    std::string children;
    for (int i = 0; i < result.total_part_count(); ++i) {
        const testing::TestPartResult& part = result.GetTestPartResult(i);
        if (!part.failed() && !part.skipped()) {
            continue;
        }
        const std::string where = location(part);
        children.append(part.failed() ? "      <failure message=\"" : "      <skipped message=\"")
            .append(xml_escaped(where + "\n" + part.summary(), true))
            .append(part.failed() ? "\" type=\"\">" : "\">")
            .append(cdata(where + "\n" + part.message()))
            .append(part.failed() ? "</failure>\n" : "</skipped>\n");
    }
    if (const Properties properties = case_properties(book.find(test)); !properties.empty()) {
        children.append("      <properties>\n");
        for (const auto& [name, value] : properties) {
            children.append("        <property");
            attribute(children, "name", name);
            attribute(children, "value", value);
            children.append("/>\n");
        }
        children.append("      </properties>\n");
    }
    if (children.empty()) {
        out.append(" />\n");
    } else {
        out.append(">\n").append(children).append("    </testcase>\n");
    }
}

std::string xml_report(const testing::UnitTest& unit_test, const CaseFactsBook& book) {
    std::string out = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<testsuites";
    attribute(out, "tests", std::to_string(unit_test.reportable_test_count()));
    attribute(out, "failures", std::to_string(unit_test.failed_test_count()));
    attribute(out, "disabled", std::to_string(unit_test.reportable_disabled_test_count()));
    attribute(out, "errors", "0");
    const TestSpan span = report_span(unit_test, book);
    attribute(out, "time", seconds(span.duration_ms));
    attribute(out, "timestamp", timestamp(span.start_ms, false));
    if (GTEST_FLAG_GET(shuffle)) {
        attribute(out, "random_seed", std::to_string(unit_test.random_seed()));
    }
    out.append(properties_as_attributes(unit_test.ad_hoc_test_result()));
    attribute(out, "name", "AllTests");
    out.append(">\n");
    for (int s = 0; s < unit_test.total_test_suite_count(); ++s) {
        const testing::TestSuite& suite = *unit_test.GetTestSuite(s);
        if (suite.reportable_test_count() == 0) {
            continue;
        }
        out.append("  <testsuite");
        attribute(out, "name", suite.name());
        attribute(out, "tests", std::to_string(suite.reportable_test_count()));
        attribute(out, "failures", std::to_string(suite.failed_test_count()));
        attribute(out, "disabled", std::to_string(suite.reportable_disabled_test_count()));
        attribute(out, "skipped", std::to_string(suite.skipped_test_count()));
        attribute(out, "errors", "0");
        const TestSpan span = suite_span(suite, book);
        attribute(out, "time", seconds(span.duration_ms));
        attribute(out, "timestamp", timestamp(span.start_ms, false));
        out.append(properties_as_attributes(suite.ad_hoc_test_result())).append(">\n");
        for (int t = 0; t < suite.total_test_count(); ++t) {
            const testing::TestInfo& test = *suite.GetTestInfo(t);
            if (test.is_reportable() && !test.is_in_another_shard()) {
                xml_test(out, test, book);
            }
        }
        out.append("  </testsuite>\n");
    }
    return out.append("</testsuites>\n");
}

using Json = nlohmann::ordered_json;

void json_properties(Json& object, const testing::TestResult& result) {
    for (int i = 0; i < result.test_property_count(); ++i) {
        object[result.GetTestProperty(i).key()] = result.GetTestProperty(i).value();
    }
}

std::string duration(std::int64_t ms) {
    return seconds(ms) + "s";
}

Json json_test(const testing::TestInfo& test, const CaseFactsBook& book) {
    const testing::TestResult& result = *test.result();
    const TestSpan span = span_of(test, book);
    Json object = {
        {"name", test.name()},
        {"file", test.file()},
        {"line", test.line()},
        {"status", test.should_run() ? "RUN" : "NOTRUN"},
        {"result", test.should_run() ? (result.Skipped() ? "SKIPPED" : "COMPLETED") : "SUPPRESSED"},
        {"timestamp", timestamp(span.start_ms, true)},
        {"time", duration(span.duration_ms)},
        {"classname", test.test_suite_name()}};
    for (auto& [name, value] : case_properties(book.find(test))) {
        object[name] = std::move(value);
    }
    Json failures = Json::array();
    for (int i = 0; i < result.total_part_count(); ++i) {
        const testing::TestPartResult& part = result.GetTestPartResult(i);
        if (part.failed()) {
            failures.push_back({{"failure", location(part) + "\n" + part.message()}, {"type", ""}});
        }
    }
    if (!failures.empty()) {
        object["failures"] = std::move(failures);
    }
    return object;
}

std::string json_report(const testing::UnitTest& unit_test, const CaseFactsBook& book) {
    Json report = {{"tests", unit_test.reportable_test_count()},
                   {"failures", unit_test.failed_test_count()},
                   {"disabled", unit_test.reportable_disabled_test_count()},
                   {"errors", 0}};
    if (GTEST_FLAG_GET(shuffle)) {
        report["random_seed"] = unit_test.random_seed();
    }
    const TestSpan span = report_span(unit_test, book);
    report["timestamp"] = timestamp(span.start_ms, true);
    report["time"] = duration(span.duration_ms);
    json_properties(report, unit_test.ad_hoc_test_result());
    report["name"] = "AllTests";
    Json suites = Json::array();
    for (int s = 0; s < unit_test.total_test_suite_count(); ++s) {
        const testing::TestSuite& suite = *unit_test.GetTestSuite(s);
        if (suite.reportable_test_count() == 0) {
            continue;
        }
        const TestSpan span = suite_span(suite, book);
        Json object = {{"name", suite.name()},
                       {"tests", suite.reportable_test_count()},
                       {"failures", suite.failed_test_count()},
                       {"disabled", suite.reportable_disabled_test_count()},
                       {"errors", 0},
                       {"timestamp", timestamp(span.start_ms, true)},
                       {"time", duration(span.duration_ms)}};
        json_properties(object, suite.ad_hoc_test_result());
        Json tests = Json::array();
        for (int t = 0; t < suite.total_test_count(); ++t) {
            const testing::TestInfo& test = *suite.GetTestInfo(t);
            if (test.is_reportable() && !test.is_in_another_shard()) {
                tests.push_back(json_test(test, book));
            }
        }
        object["testsuite"] = std::move(tests);
        suites.push_back(std::move(object));
    }
    report["testsuites"] = std::move(suites);
    // A hook's output in a failure need not be UTF-8; the report stays valid JSON all the same.
    return report.dump(2, ' ', false, Json::error_handler_t::replace) + "\n";
}

}  // namespace

CaseReportFile::CaseReportFile(ReportFile file, const CaseFactsBook& facts)
    : file_(std::move(file)), facts_(facts) {}

void CaseReportFile::OnTestIterationEnd(const testing::UnitTest& unit_test, int) {
    const std::string text = file_.format == ReportFile::Format::kXml
                                 ? xml_report(unit_test, facts_)
                                 : json_report(unit_test, facts_);
    std::error_code error;
    if (file_.path.has_parent_path()) {
        fs::create_directories(file_.path.parent_path(), error);
    }
    std::ofstream out;
    if (!error) {
        errno = 0;
        out.open(file_.path, std::ios::binary | std::ios::trunc);
        if (!out.is_open()) {
            error = std::error_code(errno != 0 ? errno : EIO, std::generic_category());
        }
        out << text;
        out.close();
        if (!out && !error) {
            error = std::make_error_code(std::errc::io_error);
        }
    }
    if (error) {
        error_ = cannot_write_report(file_, error);
    }
}

}  // namespace kit
