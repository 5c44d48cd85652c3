#include "kit/process/windows_environment_block.hpp"

#include <utility>

#include "kit/process/environment_merge.hpp"

namespace kit {

std::vector<std::wstring> environment_entries(const wchar_t* block) {
    std::vector<std::wstring> entries;
    for (const wchar_t* entry = block; *entry != L'\0';) {
        const std::wstring_view text(entry);
        entries.emplace_back(text);
        entry += text.size() + 1;
    }
    return entries;
}

std::wstring windows_environment_block(std::vector<std::wstring> inherited,
                                       const std::vector<WideEnvVar>& extra,
                                       SameVariableName same_name) {
    const std::vector<std::wstring> entries =
        environment_with(std::move(inherited), extra, same_name);
    std::wstring block;
    for (const std::wstring& entry : entries) {
        block.append(entry).push_back(L'\0');
    }
    block.push_back(L'\0');
    if (entries.empty()) {
        block.push_back(L'\0');  // an empty block is still two NULs
    }
    return block;
}

}  // namespace kit
