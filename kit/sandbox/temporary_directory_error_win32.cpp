#include <string>

#include "kit/platform/utf16_win32.hpp"
#include "kit/platform/win32_api.hpp"
#include "kit/platform/win32_error.hpp"
#include "kit/sandbox/temporary_directory_error.hpp"

namespace kit {
namespace {

// GetTempPathW takes TMP, then TEMP, and fails when the value with a separator added does not fit
// in MAX_PATH (260 characters with the terminating NUL), as the Win32 documentation allows.
constexpr std::size_t kLongestWindowsTemp = 258;

std::wstring environment_value(const wchar_t* name) {
    const DWORD size = GetEnvironmentVariableW(name, nullptr, 0);
    if (size == 0) {
        return {};
    }
    std::wstring value(size, L'\0');
    value.resize(GetEnvironmentVariableW(name, value.data(), size));
    return value;
}

}  // namespace

std::string unusable_temporary_directory(std::error_code error) {
    // The C++ library's own texts for Windows codes are few; the system's say more.
    if (error.category() == std::system_category()) {
        error = win32_error(static_cast<unsigned long>(error.value()));
    }
    std::string text;
    for (const wchar_t* name : {L"TMP", L"TEMP"}) {
        const std::wstring value = environment_value(name);
        if (value.size() > kLongestWindowsTemp) {
            text.append(text.empty() ? "" : ", ")
                .append(narrow_utf16(name))
                .append(" is ")
                .append(std::to_string(value.size()))
                .append(" characters long");
        }
    }
    if (!text.empty()) {
        return text + "; Windows takes a temporary directory of at most " +
               std::to_string(kLongestWindowsTemp) + " characters: " + error.message();
    }
    wchar_t temp[MAX_PATH + 1];
    const DWORD length = GetTempPathW(MAX_PATH + 1, temp);
    if (length == 0 || length > MAX_PATH) {
        return temporary_directory_failure("", error);
    }
    return temporary_directory_failure(narrow_utf16(std::wstring_view(temp, length)), error);
}

}  // namespace kit
