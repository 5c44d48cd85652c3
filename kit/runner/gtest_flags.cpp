#include "kit/runner/gtest_flags.hpp"

#include <array>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <system_error>

#include "kit/files/native_files.hpp"
#include "kit/files/path_text.hpp"

namespace kit {
namespace {

using enum GTestFlagKind;

constexpr std::array<SupportedGTestFlag, 14> kSupported = {{
    {"list_tests", kSwitch, "--gtest_list_tests", "List the cases instead of running them."},
    {"filter", kText, "--gtest_filter=PATTERNS[-NEGATIVE_PATTERNS]",
     "Run only the cases whose full name matches, for\n"
     "example --gtest_filter=hook_chain.hook_idle_*"},
    {"also_run_disabled_tests", kSwitch, "--gtest_also_run_disabled_tests",
     "Accepted for test drivers such as ctest; no case\nis disabled."},
    {"repeat", kWholeNumber, "--gtest_repeat=COUNT",
     "Run the selection COUNT times; a negative COUNT\nrepeats until interrupted. A summary at the "
     "end\n"
     "names each case that failed and its iterations,\ncounted from 1."},
    {"shuffle", kSwitch, "--gtest_shuffle", "Run the cases in a random order."},
    {"random_seed", kWholeNumber, "--gtest_random_seed=NUMBER", "The seed for --gtest_shuffle."},
    {"color", kText, "--gtest_color=(yes|no|auto)", "Colour the report. Default: auto."},
    {"brief", kSwitch, "--gtest_brief=1", "Report failed cases only."},
    {"print_time", kSwitch, "--gtest_print_time=0", "Leave out each case's duration."},
    {"output", kText, "--gtest_output=(json|xml)[:PATH]",
     "Also write a JSON or XML report; a PATH that\nends in / is a folder for it."},
    {"break_on_failure", kSwitch, "--gtest_break_on_failure",
     "Break into the debugger at the first failure."},
    {"fail_fast", kSwitch, "--gtest_fail_fast", "Skip the remaining cases after a failure."},
    {"catch_exceptions", kSwitch, "--gtest_catch_exceptions=0",
     "Let an unexpected exception in a case end the\nprogram where it was thrown, for a debugger;\n"
     "failed checks still end only their case."},
    {"flagfile", kText, "--gtest_flagfile=PATH",
     "Read more of these flags from PATH, one a line,\nchecked as the command line is."},
}};

// GoogleTest reads whole numbers with strtol and wants them to fit 32 bits.
bool is_int32(const std::string& text) {
    errno = 0;
    char* end = nullptr;
    const long value = std::strtol(text.c_str(), &end, 10);
    return end != text.c_str() && *end == '\0' && errno == 0 && value >= INT32_MIN &&
           value <= INT32_MAX;
}

const SupportedGTestFlag* find_supported(std::string_view name) {
    for (const SupportedGTestFlag& flag : kSupported) {
        if (flag.name == name) {
            return &flag;
        }
    }
    return nullptr;
}

// GoogleTest's own test for "looks like one of my flags": a dash, two dashes or a slash, then
// "gtest_" or "gtest-". Such an argument is refused as a flag, anything else as an argument.
bool looks_like_gtest_flag(std::string_view arg) {
    for (const std::string_view lead : {"--", "-", "/"}) {
        if (arg.starts_with(lead)) {
            const std::string_view rest = arg.substr(lead.size());
            return rest.starts_with("gtest_") || rest.starts_with("gtest-");
        }
    }
    return false;
}

std::optional<std::string> refusal(const std::string& arg) {
    constexpr std::string_view kPrefix = "--gtest_";
    if (!looks_like_gtest_flag(arg)) {
        return "unknown argument '" + arg + "' (see --help)";
    }
    const std::string_view rest = std::string_view(arg).substr(
        std::string_view(arg).starts_with(kPrefix) ? kPrefix.size() : arg.size());
    const std::size_t equals = rest.find('=');
    const SupportedGTestFlag* flag =
        rest.empty() ? nullptr : find_supported(rest.substr(0, equals));
    if (flag == nullptr) {
        return "unknown GoogleTest flag '" + arg + "' (see --help)";
    }
    if (equals == std::string_view::npos && flag->kind != kSwitch) {
        return "GoogleTest flag '" + arg + "' needs a value (--gtest_" + std::string(flag->name) +
               "=...)";
    }
    if (flag->kind == kWholeNumber && !is_int32(std::string(rest.substr(equals + 1)))) {
        return "GoogleTest flag '" + arg + "' needs a whole number";
    }
    // GoogleTest would warn about another format and write no report at all.
    const std::string_view value = rest.substr(equals + 1);
    if (flag->name == "output" && value.substr(0, value.find(':')) != "xml" &&
        value.substr(0, value.find(':')) != "json") {
        return "invalid " + arg + ": the report is xml or json (see --help)";
    }
    return std::nullopt;
}

constexpr std::string_view kFlagFilePrefix = "--gtest_flagfile=";

// GoogleTest reads a flag file line by line, each non-empty line one flag, and answers a line it
// does not know by printing its help and running nothing: each line is checked here first, as an
// argument is. GoogleTest reads no flag file from a flag file.
std::optional<std::string> refused_flag_file(const std::string& path) {
    std::string contents;
    if (const std::error_code error = read_regular_file(utf8_to_path(path), contents)) {
        return "cannot read the flag file '" + path + "': " + error.message();
    }
    std::size_t number = 0;
    std::size_t start = 0;
    while (start <= contents.size()) {
        std::size_t end = contents.find('\n', start);
        if (end == std::string::npos) {
            end = contents.size();
        }
        std::string line = contents.substr(start, end - start);
        start = end + 1;
        ++number;
#ifdef _WIN32
        // GoogleTest reads the file in text mode there, which takes a CR before each LF.
        if (line.ends_with('\r') && end < contents.size()) {
            line.pop_back();
        }
#endif
        if (line.empty()) {
            continue;
        }
        std::optional<std::string> why = refusal(line);
        if (!why && line.starts_with(kFlagFilePrefix)) {
            why = "'" + line + "': a flag file cannot name another";
        }
        if (why) {
            return *why + ", in line " + std::to_string(number) + " of the flag file '" + path +
                   "'";
        }
    }
    return std::nullopt;
}

}  // namespace

std::span<const SupportedGTestFlag> supported_gtest_flags() {
    return kSupported;
}

std::optional<std::string> refused_argument(const std::vector<std::string>& args) {
    for (const std::string& arg : args) {
        if (auto why = refusal(arg)) {
            return why;
        }
        if (arg.starts_with(kFlagFilePrefix)) {
            if (auto why = refused_flag_file(arg.substr(kFlagFilePrefix.size()))) {
                return why;
            }
        }
    }
    return std::nullopt;
}

}  // namespace kit
