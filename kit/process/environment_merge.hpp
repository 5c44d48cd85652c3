// The environment a child starts with, as text: the inherited "NAME=value" entries with the
// request's variables set over them. Written once for both platforms' strings; each platform
// brings its own entries and its own rule for when two names are the same variable.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace kit {

// The name of an entry: up to its first '=' after the first character, since entries such as
// "=C:=C:\dir" (a drive's current directory on Windows) start with one.
template <class Char>
std::basic_string_view<Char> basic_environment_entry_name(std::basic_string_view<Char> entry) {
    return entry.substr(0, entry.find(Char('='), 1));
}
inline std::string_view environment_entry_name(std::string_view entry) {
    return basic_environment_entry_name(entry);
}
inline std::wstring_view environment_entry_name(std::wstring_view entry) {
    return basic_environment_entry_name(entry);
}

// `inherited` with each of `extra` (anything with a `name` and a `value`) set over it in the
// order given: an entry of the same name is dropped and the variable appended, so a later
// variable of a name wins over an earlier one. The other entries keep their order.
template <class Char, class Var, class SameName>
std::vector<std::basic_string<Char>> environment_with(
    std::vector<std::basic_string<Char>> inherited, const std::vector<Var>& extra,
    SameName same_name) {
    for (const Var& var : extra) {
        std::erase_if(inherited, [&](const std::basic_string<Char>& entry) {
            return same_name(basic_environment_entry_name(std::basic_string_view<Char>(entry)),
                             std::basic_string_view<Char>(var.name));
        });
        inherited.push_back(var.name + Char('=') + var.value);
    }
    return inherited;
}

}  // namespace kit
