#include "kit/runner/gtest_flags.hpp"

#include <array>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <string_view>

namespace kit {
namespace {

enum class FlagKind { kBool, kInt, kText };

struct KnownFlag {
    std::string_view name;
    FlagKind kind;
};

// The flags that GoogleTest 1.12 parses; a newer GoogleTest that adds one needs it here too.
constexpr std::array<KnownFlag, 22> kKnownFlags = {{
    {"also_run_disabled_tests", FlagKind::kBool},
    {"break_on_failure", FlagKind::kBool},
    {"brief", FlagKind::kBool},
    {"catch_exceptions", FlagKind::kBool},
    {"color", FlagKind::kText},
    {"death_test_style", FlagKind::kText},
    {"death_test_use_fork", FlagKind::kBool},
    {"fail_fast", FlagKind::kBool},
    {"filter", FlagKind::kText},
    {"flagfile", FlagKind::kText},
    {"internal_run_death_test", FlagKind::kText},
    {"list_tests", FlagKind::kBool},
    {"output", FlagKind::kText},
    {"print_time", FlagKind::kBool},
    {"print_utf8", FlagKind::kBool},
    {"random_seed", FlagKind::kInt},
    {"recreate_environments_when_repeating", FlagKind::kBool},
    {"repeat", FlagKind::kInt},
    {"shuffle", FlagKind::kBool},
    {"stack_trace_depth", FlagKind::kInt},
    {"stream_result_to", FlagKind::kText},
    {"throw_on_failure", FlagKind::kBool},
}};

// GoogleTest reads whole numbers with strtol and wants them to fit 32 bits.
bool is_int32(const std::string& text) {
    errno = 0;
    char* end = nullptr;
    const long value = std::strtol(text.c_str(), &end, 10);
    return end != text.c_str() && *end == '\0' && errno == 0 && value >= INT32_MIN &&
           value <= INT32_MAX;
}

bool skip_prefix(std::string_view& text, std::string_view prefix) {
    if (!text.starts_with(prefix)) {
        return false;
    }
    text.remove_prefix(prefix.size());
    return true;
}

// GoogleTest's test for "looks like one of my flags": a dash, two dashes or a slash, then
// "gtest_" or "gtest-", but not its internal flags.
bool has_gtest_prefix(std::string_view arg) {
    if (!skip_prefix(arg, "--") && !skip_prefix(arg, "-") && !skip_prefix(arg, "/")) {
        return false;
    }
    if (arg.starts_with("gtest_internal_")) {
        return false;
    }
    return arg.starts_with("gtest_") || arg.starts_with("gtest-");
}

// Why GoogleTest would refuse `arg`, or nothing when it takes it. It takes only
// "--gtest_NAME=VALUE", and "--gtest_NAME" alone for a flag that is true or false.
std::optional<std::string> refusal(std::string_view arg) {
    std::string_view rest = arg;
    if (skip_prefix(rest, "--gtest_")) {
        const std::size_t equals = rest.find('=');
        const std::string_view name = rest.substr(0, equals);
        for (const KnownFlag& known : kKnownFlags) {
            if (name != known.name) {
                continue;
            }
            if (equals == std::string_view::npos && known.kind != FlagKind::kBool) {
                return "GoogleTest flag '" + std::string(arg) + "' needs a value (--gtest_" +
                       std::string(name) + "=...)";
            }
            if (known.kind == FlagKind::kInt && !is_int32(std::string(rest.substr(equals + 1)))) {
                return "GoogleTest flag '" + std::string(arg) + "' needs a whole number";
            }
            return std::nullopt;
        }
    }
    return "unknown GoogleTest flag '" + std::string(arg) + "' (see --help)";
}

}  // namespace

std::optional<std::string> refused_gtest_flag(const std::vector<std::string>& args) {
    for (const std::string& arg : args) {
        if (has_gtest_prefix(arg)) {
            if (auto why = refusal(arg)) {
                return why;
            }
        }
    }
    return std::nullopt;
}

}  // namespace kit
