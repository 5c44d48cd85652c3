#include "kit/runner/report_file.hpp"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <iomanip>
#include <nlohmann/json.hpp>
#include <random>
#include <sstream>
#include <system_error>
#include <utility>
#include <vector>

#include "kit/files/native_files.hpp"
#include "kit/files/path_text.hpp"
#include "kit/runner/hook_latency.hpp"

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
// iteration; none otherwise (a test that --gtest_fail_fast skipped has the epoch and no time, as
// GoogleTest gives it).
struct TestSpan {
    std::int64_t start_ms;
    std::int64_t duration_ms;
};

TestSpan span_of(const CaseRecord* record) {
    if (record == nullptr || record->skipped()) {
        return {0, 0};
    }
    return {epoch_ms(record->start), record->duration_ms().count()};
}

TestSpan plain_span(const Span& span) {
    return {epoch_ms(span.start), span.elapsed.count()};
}

// The cases started before GoogleTest started their suite, so its span is theirs: from the
// first case's start to the last case's end. A test that ran no case has no span to add.
TestSpan suite_span(const IterationEnd& event) {
    TestSpan span = plain_span(event.suite);
    std::int64_t end = span.start_ms + span.duration_ms;
    for (const CaseRecord& record : event.records) {
        if (!record.skipped()) {
            const TestSpan own = span_of(&record);
            span.start_ms = std::min(span.start_ms, own.start_ms);
            end = std::max(end, own.start_ms + own.duration_ms);
        }
    }
    span.duration_ms = end - span.start_ms;
    return span;
}

// GoogleTest's own time for the whole report counts from the program's start and covers the last
// iteration only, and the cases' clocks are not its: the report's span is stretched to cover the
// suite's, so that no suite seems to outlast the run that holds it.
TestSpan report_span(const IterationEnd& event) {
    TestSpan span = plain_span(event.iteration_span);
    if (!event.cases.empty()) {
        const TestSpan own = suite_span(event);
        const std::int64_t end =
            std::max(span.start_ms + span.duration_ms, own.start_ms + own.duration_ms);
        span.start_ms = std::min(span.start_ms, own.start_ms);
        span.duration_ms = end - span.start_ms;
    }
    return span;
}

bool failed(const CaseRecord* record) {
    return record != nullptr && record->failed();
}

std::size_t count_of(const IterationEnd& event, bool (*counts)(const CaseRecord&)) {
    std::size_t count = 0;
    for (const CaseRecord& record : event.records) {
        count += counts(record) ? 1 : 0;
    }
    return count;
}

std::size_t failures_of(const IterationEnd& event) {
    return count_of(event, [](const CaseRecord& record) { return record.failed(); });
}

std::size_t skipped_of(const IterationEnd& event) {
    return count_of(event, [](const CaseRecord& record) { return record.skipped(); });
}

// The record of `planned` in this iteration, if it ran.
const CaseRecord* record_of(const IterationEnd& event, const PlannedCase& planned) {
    for (const CaseRecord& record : event.records) {
        if (record.name == planned.name) {
            return &record;
        }
    }
    return nullptr;
}

// Where a failure or skip is reported, and its text as GoogleTest's failure parts hold it.
std::string part_where(const CaseRecord& record, const PlannedCase& planned) {
    if (record.skipped()) {
        return planned.file + ":" + std::to_string(planned.line);
    }
    return record.stop_file + ":" + std::to_string(record.stop_line);
}

std::string failure_part(const CaseRecord& record) {
    return "Failed\n" + failure_text(record);
}

using Properties = std::vector<std::pair<std::string, std::string>>;

// A case's properties: its duration first, then each home it kept.
Properties case_properties(const CaseRecord* record) {
    Properties properties;
    if (record != nullptr && !record->skipped()) {
        properties.emplace_back("case_duration_ms", std::to_string(record->duration_ms().count()));
        for (const fs::path& home : record->kept_homes) {
            properties.emplace_back("sandbox_kept", path_to_utf8(home));
        }
    }
    return properties;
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

std::string properties_as_attributes(const Properties& properties) {
    std::string out;
    for (const auto& [name, value] : properties) {
        attribute(out, name, value);
    }
    return out;
}

void xml_test(std::string& out, const PlannedCase& planned, const IterationEnd& event,
              std::string_view suite) {
    const CaseRecord* record = record_of(event, planned);
    const bool skipped = record != nullptr && record->skipped();
    const TestSpan span = span_of(record);
    out.append("    <testcase");
    attribute(out, "name", planned.name);
    attribute(out, "file", planned.file);
    attribute(out, "line", std::to_string(planned.line));
    attribute(out, "status", planned.runs ? "run" : "notrun");
    attribute(out, "result", planned.runs ? (skipped ? "skipped" : "completed") : "suppressed");
    attribute(out, "time", seconds(span.duration_ms));
    attribute(out, "timestamp", timestamp(span.start_ms, false));
    attribute(out, "classname", suite);
    std::string children;
    if (failed(record) || skipped) {
        const std::string where = part_where(*record, planned);
        const std::string part = skipped ? std::string() : failure_part(*record);
        children.append(skipped ? "      <skipped message=\"" : "      <failure message=\"")
            .append(xml_escaped(where + "\n" + part, true))
            .append(skipped ? "\">" : "\" type=\"\">")
            .append(cdata(where + "\n" + part))
            .append(skipped ? "</skipped>\n" : "</failure>\n");
    }
    if (const Properties properties = case_properties(record); !properties.empty()) {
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

std::string xml_report(const ReportFileSettings& settings, int random_seed,
                       const IterationEnd& event, const Properties& suite_properties) {
    const std::string tests = std::to_string(event.cases.size());
    const std::string failures = std::to_string(failures_of(event));
    std::string out = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<testsuites";
    attribute(out, "tests", tests);
    attribute(out, "failures", failures);
    attribute(out, "disabled", "0");
    attribute(out, "errors", "0");
    const TestSpan span = report_span(event);
    attribute(out, "time", seconds(span.duration_ms));
    attribute(out, "timestamp", timestamp(span.start_ms, false));
    if (settings.shuffle) {
        attribute(out, "random_seed", std::to_string(random_seed));
    }
    attribute(out, "name", "AllTests");
    out.append(">\n");
    if (!event.cases.empty()) {
        out.append("  <testsuite");
        attribute(out, "name", settings.suite);
        attribute(out, "tests", tests);
        attribute(out, "failures", failures);
        attribute(out, "disabled", "0");
        attribute(out, "skipped", std::to_string(skipped_of(event)));
        attribute(out, "errors", "0");
        const TestSpan suite = suite_span(event);
        attribute(out, "time", seconds(suite.duration_ms));
        attribute(out, "timestamp", timestamp(suite.start_ms, false));
        out.append(properties_as_attributes(suite_properties)).append(">\n");
        for (const PlannedCase& planned : event.cases) {
            xml_test(out, planned, event, settings.suite);
        }
        out.append("  </testsuite>\n");
    }
    return out.append("</testsuites>\n");
}

using Json = nlohmann::ordered_json;

std::string duration(std::int64_t ms) {
    return seconds(ms) + "s";
}

Json json_test(const PlannedCase& planned, const IterationEnd& event, std::string_view suite) {
    const CaseRecord* record = record_of(event, planned);
    const bool skipped = record != nullptr && record->skipped();
    const TestSpan span = span_of(record);
    Json object = {{"name", planned.name},
                   {"file", planned.file},
                   {"line", planned.line},
                   {"status", planned.runs ? "RUN" : "NOTRUN"},
                   {"result", planned.runs ? (skipped ? "SKIPPED" : "COMPLETED") : "SUPPRESSED"},
                   {"timestamp", timestamp(span.start_ms, true)},
                   {"time", duration(span.duration_ms)},
                   {"classname", suite}};
    for (auto& [name, value] : case_properties(record)) {
        object[name] = std::move(value);
    }
    if (failed(record)) {
        object["failures"] =
            Json::array({{{"failure", part_where(*record, planned) + "\n" + failure_part(*record)},
                          {"type", ""}}});
    }
    return object;
}

std::string json_report(const ReportFileSettings& settings, int random_seed,
                        const IterationEnd& event, const Properties& suite_properties) {
    const std::size_t failures = failures_of(event);
    Json report = {
        {"tests", event.cases.size()}, {"failures", failures}, {"disabled", 0}, {"errors", 0}};
    if (settings.shuffle) {
        report["random_seed"] = random_seed;
    }
    const TestSpan span = report_span(event);
    report["timestamp"] = timestamp(span.start_ms, true);
    report["time"] = duration(span.duration_ms);
    report["name"] = "AllTests";
    Json suites = Json::array();
    if (!event.cases.empty()) {
        const TestSpan suite = suite_span(event);
        Json object = {{"name", settings.suite},
                       {"tests", event.cases.size()},
                       {"failures", failures},
                       {"disabled", 0},
                       {"errors", 0},
                       {"timestamp", timestamp(suite.start_ms, true)},
                       {"time", duration(suite.duration_ms)}};
        for (const auto& [name, value] : suite_properties) {
            object[name] = value;
        }
        Json tests = Json::array();
        for (const PlannedCase& planned : event.cases) {
            tests.push_back(json_test(planned, event, settings.suite));
        }
        object["testsuite"] = std::move(tests);
        suites.push_back(std::move(object));
    }
    report["testsuites"] = std::move(suites);
    // A hook's output in a failure need not be UTF-8; the report stays valid JSON all the same.
    return report.dump(2, ' ', false, Json::error_handler_t::replace) + "\n";
}

// A name beside `path` that no other writer picks: the report is written there first.
fs::path partial_name_for(const fs::path& path) {
    std::random_device random;
    char suffix[32];
    std::snprintf(suffix, sizeof suffix, ".partial-%08x%08x", random(), random());
    fs::path partial = path;
    partial += suffix;
    return partial;
}

// Writes `text` to a new file beside `path` and renames it into place, so that a reader, a
// second writer or a kill sees the old report whole or the new one whole, never a part; and
// nothing waits on what `path` names meanwhile (a FIFO made there since the start).
std::error_code replace_whole(const fs::path& named, std::string_view text) {
    std::error_code error;
    // A link to the report is kept, and the report written where it points.
    fs::path path = named;
    if (fs::is_symlink(fs::symlink_status(long_path(named), error))) {
        path = fs::weakly_canonical(named, error);
        if (error) {
            return error;
        }
    }
    if (path.has_parent_path()) {
        fs::create_directories(long_path(path.parent_path()), error);
        if (error) {
            return error;
        }
    }
    const fs::path partial = partial_name_for(path);
    error = write_regular_file(partial, text);
    if (!error) {
        fs::rename(long_path(partial), long_path(path), error);
    }
    if (error) {
        std::error_code ignored;
        fs::remove(long_path(partial), ignored);
    }
    return error;
}

}  // namespace

ReportFileOutput::ReportFileOutput(ReportFile file, ReportFileSettings settings)
    : file_(std::move(file)), settings_(std::move(settings)) {}

void ReportFileOutput::iteration_start(const IterationStart& event) {
    random_seed_ = event.random_seed;
}

void ReportFileOutput::iteration_end(const IterationEnd& event) {
    // The latency's figures belong to a repeated run alone, as its lines do.
    Properties suite_properties;
    if (settings_.repeat != 1) {
        latency_.add(event);
        suite_properties = hook_latency_properties(latency_);
    }
    const std::string text = file_.format == ReportFile::Format::kXml
                                 ? xml_report(settings_, random_seed_, event, suite_properties)
                                 : json_report(settings_, random_seed_, event, suite_properties);
    if (const std::error_code error = replace_whole(file_.path, text)) {
        error_ = cannot_write_report(file_, error);
    }
}

}  // namespace kit
