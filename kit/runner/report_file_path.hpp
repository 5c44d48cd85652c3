// Where the XML or JSON report that --gtest_output asks for goes, settled before any case runs.
//
// GoogleTest finds out that it cannot write its report only when it writes it, after the last
// case, and then aborts. The place is settled here instead, by GoogleTest's rules, and checked
// without creating anything (the folders that lead to it are made only when the report is
// written, as GoogleTest does), so that a path that cannot be written is one line and status
// 101 at the start.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

namespace kit {

struct ReportFile {
    enum class Format { kXml, kJson };
    Format format = Format::kXml;
    std::filesystem::path path;
};

// Where --gtest_output=`flag` puts the report, as GoogleTest places it: "FORMAT" alone is
// test_detail.FORMAT here, "FORMAT:PATH" is that file, and a PATH that ends in a separator is a
// folder that gets `executable`.FORMAT (or `executable`_N.FORMAT when that exists).
struct ReportFileChoice {
    std::optional<ReportFile> file;  // empty: no report asked for, or `error`
    std::string error;               // one line when the flag or its path cannot be used
};
ReportFileChoice choose_report_file(std::string_view flag, std::string_view executable);

// The line that says that `file` cannot be written, and why.
std::string cannot_write_report(const ReportFile& file, const std::error_code& why);

}  // namespace kit
