// Reads a slow run's notice line, whose time in seconds varies with the moment it was written.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace faults_test {

// The seconds of `line` when it is exactly `before`, a whole number, then `after`.
inline std::optional<long> seconds_between(std::string_view line, std::string_view before,
                                           std::string_view after) {
    if (line.size() <= before.size() + after.size() || !line.starts_with(before) ||
        !line.ends_with(after)) {
        return std::nullopt;
    }
    const std::string_view digits =
        line.substr(before.size(), line.size() - before.size() - after.size());
    if (digits.size() > 6 || digits.find_first_not_of("0123456789") != std::string_view::npos) {
        return std::nullopt;
    }
    return std::stol(std::string(digits));
}

}  // namespace faults_test
