#include "kit/platform/win32_error.hpp"

#include <memory>
#include <string>
#include <string_view>

#include "kit/platform/utf16_win32.hpp"
#include "kit/platform/win32_api.hpp"

namespace kit {
namespace {

class Win32ErrorCategory final : public std::error_category {
  public:
    const char* name() const noexcept override { return "win32"; }

    std::string message(int value) const override {
        wchar_t* buffer = nullptr;
        const DWORD length = FormatMessageW(
            FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                FORMAT_MESSAGE_IGNORE_INSERTS,
            nullptr, static_cast<DWORD>(value), 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
        const std::unique_ptr<wchar_t, decltype(&LocalFree)> owned(buffer, &LocalFree);
        if (length == 0) {
            return "Win32 error " + std::to_string(value);
        }
        std::wstring_view text(buffer, length);
        // System messages end with a line break, which would split a stop message.
        while (!text.empty() &&
               (text.back() == L'\r' || text.back() == L'\n' || text.back() == L' ')) {
            text.remove_suffix(1);
        }
        return narrow_utf16(text);
    }

    std::error_condition default_error_condition(int value) const noexcept override {
        return std::system_category().default_error_condition(value);
    }
};

}  // namespace

const std::error_category& win32_category() {
    static const Win32ErrorCategory category;
    return category;
}

std::error_code win32_error(unsigned long code) {
    return {static_cast<int>(code), win32_category()};
}

std::error_code last_win32_error() {
    return win32_error(GetLastError());
}

}  // namespace kit
