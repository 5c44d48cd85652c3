#include "kit/process/child_environment_win32.hpp"

#include <memory>

#include "kit/platform/utf16_win32.hpp"
#include "kit/platform/win32_api.hpp"
#include "kit/platform/win32_error.hpp"
#include "kit/process/windows_environment_block.hpp"

namespace kit::win32 {
namespace {

struct EnvironmentStrings {
    struct Free {
        void operator()(wchar_t* block) const { FreeEnvironmentStringsW(block); }
    };
    std::unique_ptr<wchar_t, Free> block{GetEnvironmentStringsW()};
};

}  // namespace

bool same_variable_name(std::wstring_view a, std::wstring_view b) {
    return CompareStringOrdinal(a.data(), static_cast<int>(a.size()), b.data(),
                                static_cast<int>(b.size()), TRUE) == CSTR_EQUAL;
}

std::error_code child_environment(const std::vector<EnvVar>& extra, std::wstring& block) {
    const EnvironmentStrings inherited;
    if (!inherited.block) {
        return last_win32_error();
    }
    std::vector<WideEnvVar> wide(extra.size());
    for (std::size_t i = 0; i < extra.size(); ++i) {
        if (auto error = widen_utf8(extra[i].name, wide[i].name)) {
            return error;
        }
        if (auto error = widen_utf8(extra[i].value, wide[i].value)) {
            return error;
        }
    }
    block = windows_environment_block(environment_entries(inherited.block.get()), wide,
                                      same_variable_name);
    return {};
}

}  // namespace kit::win32
