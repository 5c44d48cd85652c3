#include "kit/process/windows_command_line.hpp"

#include <cstddef>

namespace kit {

// Backslashes count only before a quotation mark, where they are doubled and the mark is escaped;
// the closing quote doubles the backslashes before it. Written by hand because Windows has the
// parser but no quoter.
void append_quoted_argument(std::wstring& line, std::wstring_view arg) {
    if (!arg.empty() && arg.find_first_of(L" \t\n\v\"") == std::wstring_view::npos) {
        line.append(arg);
        return;
    }
    line.push_back(L'"');
    std::size_t backslashes = 0;
    for (const wchar_t c : arg) {
        if (c == L'\\') {
            ++backslashes;
            continue;
        }
        if (c == L'"') {
            line.append(backslashes * 2 + 1, L'\\');
        } else {
            line.append(backslashes, L'\\');
        }
        backslashes = 0;
        line.push_back(c);
    }
    line.append(backslashes * 2, L'\\');
    line.push_back(L'"');
}

// The program name is parsed by a simpler rule (everything up to the next quotation mark, which a
// file name cannot hold), so it is only enclosed in quotation marks.
std::wstring windows_command_line(std::wstring_view program,
                                  const std::vector<std::wstring>& args) {
    std::wstring line = L"\"";
    line.append(program).push_back(L'"');
    for (const std::wstring& arg : args) {
        line.push_back(L' ');
        append_quoted_argument(line, arg);
    }
    return line;
}

}  // namespace kit
