// Durations and sizes as the reports and stop messages show them.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

namespace kit {

// "1.25 s": whole hundredths of a second, rounded down.
inline std::string seconds_text(std::chrono::nanoseconds elapsed) {
    const auto centis = std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count() / 10;
    std::string text = std::to_string(centis / 100) + ".";
    const auto fraction = centis % 100;
    text.append(fraction < 10 ? "0" : "").append(std::to_string(fraction)).append(" s");
    return text;
}

// "60 s", or "1500 ms" for a limit that is no whole number of seconds.
inline std::string limit_text(std::chrono::milliseconds limit) {
    if (limit.count() % 1000 == 0) {
        return std::to_string(limit.count() / 1000) + " s";
    }
    return std::to_string(limit.count()) + " ms";
}

// "1 GiB", "64 KiB": the largest binary unit that divides `bytes`; "1000 bytes" for none.
inline std::string size_text(std::uint64_t bytes) {
    constexpr const char* kUnits[] = {"KiB", "MiB", "GiB", "TiB"};
    std::string unit = bytes == 1 ? "byte" : "bytes";
    for (const char* name : kUnits) {
        if (bytes == 0 || bytes % 1024 != 0) {
            break;
        }
        bytes /= 1024;
        unit = name;
    }
    return std::to_string(bytes) + " " + unit;
}

}  // namespace kit
