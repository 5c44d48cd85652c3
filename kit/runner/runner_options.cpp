#include "kit/runner/runner_options.hpp"

#include <charconv>
#include <cstdint>
#include <string_view>
#include <system_error>

namespace kit {
namespace {

constexpr std::string_view kHookTimeout = "--hook_timeout";
constexpr std::string_view kJobs = "--jobs";
constexpr std::string_view kKeepSandbox = "--keep_sandbox";

// Longer than any run anyone waits for, and small enough that the deadline never overflows.
constexpr std::uint64_t kMaxTimeoutSeconds = 1'000'000'000;
constexpr std::uint64_t kMaxJobs = 4096;

// A whole decimal number, digits only: no sign, no space, no suffix.
std::optional<std::uint64_t> whole_number(std::string_view text, std::uint64_t max) {
    std::uint64_t value = 0;
    const char* end = text.data() + text.size();
    if (text.empty() || text.front() < '0' || text.front() > '9') {
        return std::nullopt;
    }
    const auto [stop, error] = std::from_chars(text.data(), end, value);
    if (error != std::errc{} || stop != end || value > max) {
        return std::nullopt;
    }
    return value;
}

bool is_help(std::string_view arg) {
#ifdef _WIN32
    if (arg == "-?" || arg == "/?") {
        return true;
    }
#endif
    return arg == "--help" || arg == "-h";
}

// The value of `--name=value`, or empty when `arg` is not that option. `present` tells a bare
// `--name` (which lacks its value) from another argument.
std::optional<std::string_view> option_value(std::string_view arg, std::string_view name,
                                             bool& present) {
    if (!arg.starts_with(name)) {
        return std::nullopt;
    }
    const std::string_view rest = arg.substr(name.size());
    if (rest.empty()) {
        present = true;
        return std::nullopt;
    }
    if (rest.front() != '=') {
        return std::nullopt;  // a longer name, such as --jobsx: not ours
    }
    present = true;
    return rest.substr(1);
}

}  // namespace

ParsedOptions take_runner_options(std::vector<std::string>& args) {
    ParsedOptions parsed;
    std::vector<std::string> rest;
    for (std::string& arg : args) {
        if (is_help(arg)) {
            parsed.options.help = true;
            continue;
        }
        bool timeout_given = false;
        bool jobs_given = false;
        bool keep_given = false;
        const auto timeout = option_value(arg, kHookTimeout, timeout_given);
        const auto jobs = option_value(arg, kJobs, jobs_given);
        const auto keep = option_value(arg, kKeepSandbox, keep_given);
        if (timeout_given) {
            const auto seconds =
                timeout ? whole_number(*timeout, kMaxTimeoutSeconds) : std::nullopt;
            if (!seconds) {
                parsed.error = "invalid " + arg +
                               ": the hook timeout is a whole number of seconds, 0 for no limit";
                return parsed;
            }
            parsed.options.limits.deadline =
                *seconds == 0
                    ? std::nullopt
                    : std::optional<std::chrono::milliseconds>(std::chrono::seconds(*seconds));
        } else if (jobs_given) {
            const auto count = jobs ? whole_number(*jobs, kMaxJobs) : std::nullopt;
            if (!count || *count == 0) {
                parsed.error = "invalid " + arg +
                               ": the number of jobs is a whole number from 1 to " +
                               std::to_string(kMaxJobs);
                return parsed;
            }
            parsed.options.jobs = static_cast<unsigned>(*count);
        } else if (keep_given) {
            const auto which = keep ? keep_sandbox_from(*keep) : std::nullopt;
            if (!which) {
                parsed.error = "invalid " + arg +
                               ": keep the sandbox homes of failed cases or of all cases, "
                               "--keep_sandbox=failed or --keep_sandbox=all";
                return parsed;
            }
            parsed.options.limits.keep_sandbox = *which;
        } else {
            rest.push_back(std::move(arg));
        }
    }
    args = std::move(rest);
    return parsed;
}

}  // namespace kit
