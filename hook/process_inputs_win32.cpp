#include <windows.h>
// windows.h first: shellapi.h needs its types.
#include <shellapi.h>

#include <cstdlib>
#include <memory>
#include <string_view>

#include "hook/process_inputs.hpp"
#include "hook/utf16_text.hpp"

namespace vesk {
namespace {

struct LocalFreeDeleter {
    void operator()(wchar_t** block) const { LocalFree(block); }
};

}  // namespace

std::vector<std::string> utf8_arguments(int argc, char** argv) {
    int count = 0;
    const std::unique_ptr<wchar_t*[], LocalFreeDeleter> wide(
        CommandLineToArgvW(GetCommandLineW(), &count));
    if (!wide) {
        return std::vector<std::string>(argv + (argc > 0 ? 1 : 0), argv + argc);
    }
    std::vector<std::string> arguments;
    for (int index = 1; index < count; ++index) {
        arguments.push_back(utf16_to_utf8(wide[index]));
    }
    return arguments;
}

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
