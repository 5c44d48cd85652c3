#include "kit/runner/report_file_path.hpp"

#include <cerrno>
#include <string>
#include <system_error>

#include "kit/files/file_kind_error.hpp"
#include "kit/files/native_files.hpp"
#include "kit/files/path_text.hpp"

#ifndef _WIN32
#include <unistd.h>
#endif

namespace kit {
namespace fs = std::filesystem;
namespace {

std::string_view extension(ReportFile::Format format) {
    return format == ReportFile::Format::kXml ? "xml" : "json";
}

std::string_view format_name(ReportFile::Format format) {
    return format == ReportFile::Format::kXml ? "XML" : "JSON";
}

bool ends_with_separator(std::string_view path) {
#ifdef _WIN32
    return path.ends_with('\\') || path.ends_with('/');
#else
    return path.ends_with('/');
#endif
}

// The first free name in `folder` for the report, as GoogleTest numbers them.
fs::path unique_file_in(const fs::path& folder, std::string_view executable, std::string_view ext) {
    for (int number = 0;; ++number) {
        std::string name(executable);
        if (number > 0) {
            name.append("_").append(std::to_string(number));
        }
        name.append(".").append(ext);
        const fs::path candidate = folder / utf8_to_path(name);
        std::error_code error;
        if (!fs::exists(fs::symlink_status(candidate, error))) {
            return candidate;
        }
    }
}

// Whether this process may write `path` (a folder: create entries in it). Windows keeps its
// rights in access lists that only an attempt settles; only a read-only file is told apart.
std::error_code write_access(const fs::path& path, bool folder) {
#ifdef _WIN32
    std::error_code error;
    const fs::perms perms = fs::status(path, error).permissions();
    if (!folder && !error && (perms & fs::perms::owner_write) == fs::perms::none) {
        return std::make_error_code(std::errc::permission_denied);
    }
    return {};
#else
    if (::access(path.c_str(), W_OK | (folder ? X_OK : 0)) != 0) {
        return {errno, std::generic_category()};
    }
    return {};
#endif
}

// Why `file` cannot be written once the folders that lead to it are made, without making any:
// GoogleTest, and this writer, make them only when the report is written.
std::optional<std::error_code> unwritable(const fs::path& file) {
    std::error_code error;
    const fs::file_status status = fs::status(file, error);
    if (fs::exists(status)) {
        if (fs::is_directory(status)) {
            return std::make_error_code(std::errc::is_a_directory);
        }
        // A FIFO with no reader would hold the write, after the last case, for ever; a socket or
        // a device is no report.
        if (const std::error_code kind = regular_file_or_absent(file)) {
            return kind;
        }
        if (const std::error_code denied = write_access(file, false)) {
            return denied;
        }
        return std::nullopt;
    }
    // The nearest folder that exists must be one, and take the first missing entry.
    fs::path folder = file.parent_path();
    for (;;) {
        const fs::path here = folder.empty() ? fs::path(".") : folder;
        const fs::file_status folder_status = fs::status(here, error);
        if (fs::exists(folder_status)) {
            if (!fs::is_directory(folder_status)) {
                return std::make_error_code(std::errc::not_a_directory);
            }
            if (const std::error_code denied = write_access(here, true)) {
                return denied;
            }
            return std::nullopt;
        }
        if (error && error != std::errc::no_such_file_or_directory &&
            error != std::errc::not_a_directory) {
            return error;
        }
        if (folder.empty() || folder == folder.parent_path()) {
            return std::make_error_code(std::errc::no_such_file_or_directory);
        }
        folder = folder.parent_path();
    }
}

}  // namespace

std::string cannot_write_report(const ReportFile& file, const std::error_code& why) {
    const bool not_a_file = why.category() == not_regular_file_category();
    return "cannot write the " + std::string(format_name(file.format)) + " report to '" +
           path_to_utf8(file.path) + "': " + (not_a_file ? "it is " : "") + why.message();
}

ReportFileChoice choose_report_file(std::string_view flag, std::string_view executable) {
    ReportFileChoice choice;
    if (flag.empty()) {
        return choice;
    }
    const std::size_t colon = flag.find(':');
    const std::string_view format = flag.substr(0, colon);
    ReportFile file;
    if (format == "xml") {
        file.format = ReportFile::Format::kXml;
    } else if (format == "json") {
        file.format = ReportFile::Format::kJson;
    } else {
        choice.error = "invalid --gtest_output=" + std::string(flag) +
                       ": the report is xml or json (see --help)";
        return choice;
    }
    const std::string_view ext = extension(file.format);
    if (colon == std::string_view::npos) {
        file.path = utf8_to_path("test_detail." + std::string(ext));
    } else {
        const std::string_view path = flag.substr(colon + 1);
        if (path.empty() || ends_with_separator(path)) {
            file.path = unique_file_in(utf8_to_path(path.empty() ? "." : std::string(path)),
                                       executable, ext);
        } else {
            file.path = utf8_to_path(std::string(path));
        }
    }
    if (const auto why = unwritable(file.path)) {
        choice.error = cannot_write_report(file, *why);
        return choice;
    }
    choice.file = std::move(file);
    return choice;
}

}  // namespace kit
