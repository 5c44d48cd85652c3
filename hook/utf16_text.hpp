// The one conversion between the UTF-16 text of Windows calls and the hook's UTF-8 (Windows only).
#pragma once

#include <string>
#include <string_view>

namespace vesk {

// `wide` as UTF-8; an unpaired surrogate becomes U+FFFD.
std::string utf16_to_utf8(std::wstring_view wide);

}  // namespace vesk
