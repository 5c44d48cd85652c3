// UTF-8 and UTF-16 (the Win32 API's wide strings) converted by the system.
#pragma once

#include <string>
#include <string_view>
#include <system_error>

namespace kit {

// UTF-8 to UTF-16; ill-formed input is an error rather than a silently altered text.
std::error_code widen_utf8(std::string_view text, std::wstring& result);

// UTF-16 to UTF-8; `flags` as WideCharToMultiByte takes them (WC_ERR_INVALID_CHARS makes an
// unpaired surrogate give an empty result instead of U+FFFD).
std::string narrow_utf16(std::wstring_view text, unsigned long flags = 0);

}  // namespace kit
