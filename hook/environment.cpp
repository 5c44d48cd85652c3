#include "hook/environment.hpp"

#include <cstdlib>
#include <string_view>

#ifdef _WIN32
#include <windows.h>
#endif

namespace vesk {

#ifdef _WIN32

std::optional<std::string> environment_text(const char* name) {
    // The narrow environment is in the ANSI code page; the wide one holds every character.
    const std::wstring wide_name(name, name + std::string_view(name).size());
    const wchar_t* value = _wgetenv(wide_name.c_str());
    if (value == nullptr || *value == L'\0') {
        return std::nullopt;
    }
    const int length = static_cast<int>(std::wstring_view(value).size());
    const int bytes = WideCharToMultiByte(CP_UTF8, 0, value, length, nullptr, 0, nullptr, nullptr);
    std::string text(static_cast<std::size_t>(bytes), '\0');
    WideCharToMultiByte(CP_UTF8, 0, value, length, text.data(), bytes, nullptr, nullptr);
    return text;
}

#else

std::optional<std::string> environment_text(const char* name) {
    const char* value = std::getenv(name);
    if (value == nullptr || *value == '\0') {
        return std::nullopt;
    }
    return std::string(value);
}

#endif

}  // namespace vesk
