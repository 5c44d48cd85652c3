#include "kit/runner/gtest_result_line.hpp"

#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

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

}  // namespace

// "auto" colours a terminal whose TERM is known to take ANSI colours.
bool gtest_colours_output() {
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

void print_gtest_result_line(const testing::TestInfo& test, std::chrono::milliseconds duration,
                             bool colour) {
    const bool passed = test.result()->Passed();
    if (passed && GTEST_FLAG_GET(brief)) {
        return;
    }
    const char* label = passed ? "[       OK ] " : "[  FAILED  ] ";
    if (colour) {
        std::printf("\033[0;3%sm%s\033[m", passed ? "2" : "1", label);
    } else {
        std::printf("%s", label);
    }
    std::printf("%s.%s", test.test_suite_name(), test.name());
    if (GTEST_FLAG_GET(print_time)) {
        std::printf(" (%s ms)\n", std::to_string(duration.count()).c_str());
    } else {
        std::printf("\n");
    }
    std::fflush(stdout);
}

}  // namespace kit
