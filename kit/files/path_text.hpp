// Paths as UTF-8 text, the form that reports, settings and the environment carry.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace kit {

inline std::string path_to_utf8(const std::filesystem::path& path) {
    const std::u8string text = path.u8string();
    return std::string(text.begin(), text.end());
}

inline std::filesystem::path utf8_to_path(std::string_view text) {
    return std::filesystem::path(std::u8string(text.begin(), text.end()));
}

}  // namespace kit
