// Conversions between UTF-8 text and the other forms the hook meets: paths, and quoted values in
// its messages.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace vesk {

std::string path_to_utf8(const std::filesystem::path& path);
std::filesystem::path utf8_to_path(std::string_view text);

// `text` as a JSON string literal, quotation marks included. Control characters are escaped and
// ill-formed UTF-8 becomes U+FFFD, so an outside value can never break a one-line message.
std::string quote(std::string_view text);

// quote(), cut to its first few dozen bytes with the whole length added when `text` is long: an
// id of any length from outside still makes a short, readable message.
std::string quote_shortened(std::string_view text);

}  // namespace vesk
