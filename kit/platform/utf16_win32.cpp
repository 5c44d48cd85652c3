#include "kit/platform/utf16_win32.hpp"

#include <cstddef>

#include "kit/platform/win32_api.hpp"
#include "kit/platform/win32_error.hpp"

namespace kit {

std::error_code widen_utf8(std::string_view text, std::wstring& result) {
    result.clear();
    if (text.empty()) {
        return {};
    }
    const int length = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(),
                                           static_cast<int>(text.size()), nullptr, 0);
    if (length == 0) {
        return last_win32_error();
    }
    result.resize(static_cast<std::size_t>(length));
    MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), static_cast<int>(text.size()),
                        result.data(), length);
    return {};
}

std::string narrow_utf16(std::wstring_view text, unsigned long flags) {
    if (text.empty()) {
        return {};
    }
    const int length =
        WideCharToMultiByte(CP_UTF8, static_cast<DWORD>(flags), text.data(),
                            static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
    std::string result(static_cast<std::size_t>(length), '\0');
    WideCharToMultiByte(CP_UTF8, static_cast<DWORD>(flags), text.data(),
                        static_cast<int>(text.size()), result.data(), length, nullptr, nullptr);
    return result;
}

}  // namespace kit
