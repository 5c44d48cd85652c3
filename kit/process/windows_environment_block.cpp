#include "kit/process/windows_environment_block.hpp"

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

std::wstring_view environment_entry_name(std::wstring_view entry) {
    return entry.substr(0, entry.find(L'=', 1));
}

std::wstring windows_environment_block(std::vector<std::wstring> inherited,
                                       const std::vector<WideEnvVar>& extra,
                                       SameVariableName same_name) {
    for (const WideEnvVar& var : extra) {
        std::erase_if(inherited, [&](const std::wstring& entry) {
            return same_name(environment_entry_name(entry), var.name);
        });
        inherited.push_back(var.name + L"=" + var.value);
    }
    std::wstring block;
    for (const std::wstring& entry : inherited) {
        block.append(entry).push_back(L'\0');
    }
    block.push_back(L'\0');
    if (inherited.empty()) {
        block.push_back(L'\0');  // an empty block is still two NULs
    }
    return block;
}

}  // namespace kit
