// Kept apart from the check program's own Win32 error text on purpose: the stand-in shares no
// code with the program that judges it.
#include <windows.h>

#include <memory>
#include <string_view>

#include "hook/system_error_text.hpp"
#include "hook/utf16_text.hpp"

namespace vesk {
namespace {

struct LocalFreeDeleter {
    void operator()(wchar_t* text) const { LocalFree(text); }
};

std::string win32_error_text(DWORD code) {
    wchar_t* buffer = nullptr;
    const DWORD length = FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, code, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
    const std::unique_ptr<wchar_t, LocalFreeDeleter> owned(buffer);
    std::wstring_view text(buffer != nullptr ? buffer : L"", length);
    // The system's texts end with a line break, which would split the one-line report.
    while (!text.empty() && (text.back() == L'\r' || text.back() == L'\n' || text.back() == L' ' ||
                             text.back() == L'.')) {
        text.remove_suffix(1);
    }
    if (text.empty()) {
        return "Windows error " + std::to_string(code);
    }
    return utf16_to_utf8(text);
}

}  // namespace

std::string system_error_text(const std::error_code& error) {
    if (error.category() == std::system_category()) {
        return win32_error_text(static_cast<DWORD>(error.value()));
    }
    return error.message();
}

}  // namespace vesk
