#include "hook/utf8_text.hpp"

#include <nlohmann/json.hpp>

namespace vesk {

std::string path_to_utf8(const std::filesystem::path& path) {
    const std::u8string text = path.u8string();
    return std::string(text.begin(), text.end());
}

std::filesystem::path utf8_to_path(std::string_view text) {
    return std::filesystem::path(std::u8string(text.begin(), text.end()));
}

std::string quote(std::string_view text) {
    return nlohmann::ordered_json(std::string(text))
        .dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

std::string quote_shortened(std::string_view text) {
    constexpr std::size_t kWhole = 80;
    constexpr std::size_t kKept = 48;
    if (text.size() <= kWhole) {
        return quote(text);
    }
    std::size_t end = kKept;
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) {
        --end;  // never cut a character in two
    }
    return quote(std::string(text.substr(0, end)) + "...") + " (" + std::to_string(text.size()) +
           " bytes)";
}

}  // namespace vesk
