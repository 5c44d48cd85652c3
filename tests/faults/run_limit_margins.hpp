// How far past a limit a killed run may end, and the time the report gives for the kill.
#pragma once

#include <cctype>
#include <chrono>
#include <string>
#include <string_view>

namespace faults_test {

// Room for a busy machine between a limit and the end of the whole program: under Wine on a loaded
// machine the check program, the fault hook and the stand-in have taken 7 s to start and end
// around a limit of 2 s. A hook that is not stopped would take an hour.
inline constexpr std::chrono::milliseconds kSlack = std::chrono::seconds{15};

inline constexpr std::chrono::milliseconds kKillGrace = std::chrono::seconds{5};

// The seconds of "killed after 1.02 s: " in the report; negative when there is none.
inline double killed_after_seconds(const std::string& output) {
    constexpr std::string_view kKilledAfter = "\n  killed after ";
    const std::size_t at = output.find(kKilledAfter);
    if (at == std::string::npos) {
        return -1;
    }
    return std::stod(output.substr(at + kKilledAfter.size()));
}

// `message` with its "{seconds}" replaced by the time the report shows there, if it shows one.
inline std::string with_seconds_of(const std::string& output, std::string_view message) {
    constexpr std::string_view kSeconds = "{seconds}";
    const std::size_t at = message.find(kSeconds);
    if (at == std::string_view::npos) {
        return std::string(message);
    }
    const std::string before(message.substr(0, at));
    const std::size_t found = output.find(before);
    if (found == std::string::npos) {
        return std::string(message);
    }
    const std::size_t start = found + before.size();
    std::size_t end = start;
    while (end < output.size() &&
           (std::isdigit(static_cast<unsigned char>(output[end])) || output[end] == '.')) {
        ++end;
    }
    return before + output.substr(start, end - start) +
           std::string(message.substr(at + kSeconds.size()));
}

}  // namespace faults_test
