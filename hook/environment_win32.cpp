#include <cstdlib>
#include <string_view>

#include "hook/environment.hpp"
#include "hook/utf16_text.hpp"

namespace vesk {

std::optional<std::string> environment_text(const char* name) {
    // The narrow environment is in the ANSI code page; the wide one holds every character.
    const std::wstring wide_name(name, name + std::string_view(name).size());
    const wchar_t* value = _wgetenv(wide_name.c_str());
    if (value == nullptr || *value == L'\0') {
        return std::nullopt;
    }
    return utf16_to_utf8(value);
}

}  // namespace vesk
