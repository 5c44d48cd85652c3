// The rows of the command-line table: arguments and the line a Windows child is given for them.
// Shared by the test of the text on every platform and the test that parses each line with
// CommandLineToArgvW under Windows, so the expected lines are the system's reading too.
#pragma once

#include <ostream>
#include <string>
#include <vector>

namespace kit_test {

struct CommandLineRow {
    const char* name;
    std::vector<std::wstring> args;
    std::wstring line;  // after the quoted program
};

inline void PrintTo(const CommandLineRow& row, std::ostream* os) {
    *os << row.name;
}

inline const wchar_t* const kCommandLineProgram = L"C:\\Program Files\\hook\\vesk.exe";

inline std::vector<CommandLineRow> command_line_rows() {
    return {
        {"no_arguments", {}, L""},
        {"plain_words_stay_bare", {L"deliver", L"chain-agent"}, L" deliver chain-agent"},
        {"empty_argument_is_a_pair_of_quotes", {L""}, L" \"\""},
        {"empty_between_others", {L"a", L"", L"b"}, L" a \"\" b"},
        {"space_is_quoted",
         {L"two words", L" lead", L"trail "},
         L" \"two words\" \" lead\" \"trail \""},
        {"tab_is_quoted", {L"a\tb"}, L" \"a\tb\""},
        {"line_feed_and_vertical_tab_are_quoted", {L"a\nb", L"a\vb"}, L" \"a\nb\" \"a\vb\""},
        {"quotation_mark_is_escaped", {L"say \"hi\""}, L" \"say \\\"hi\\\"\""},
        {"lone_quotation_mark", {L"\""}, L" \"\\\"\""},
        {"two_quotation_marks", {L"\"\""}, L" \"\\\"\\\"\""},
        {"backslashes_without_a_quote_stay_single",
         {L"C:\\dir\\x", L"\\\\server\\share"},
         L" C:\\dir\\x \\\\server\\share"},
        {"backslashes_inside_quotes_stay_single",
         {L"C:\\Program Files\\x"},
         L" \"C:\\Program Files\\x\""},
        {"one_backslash_before_a_quote", {L"a\\\"b"}, L" \"a\\\\\\\"b\""},
        {"run_of_backslashes_before_a_quote", {L"a\\\\\\\"b"}, L" \"a\\\\\\\\\\\\\\\"b\""},
        {"trailing_backslash_without_quotes_stays", {L"C:\\dir\\"}, L" C:\\dir\\"},
        {"trailing_backslash_before_the_closing_quote_doubles",
         {L"C:\\my dir\\"},
         L" \"C:\\my dir\\\\\""},
        {"run_of_trailing_backslashes_doubles", {L"x \\\\\\"}, L" \"x \\\\\\\\\\\\\""},
        {"only_backslashes", {L"\\\\"}, L" \\\\"},
        {"non_ascii_stays_as_it_is",
         {L"Gr\u00fc\u00dfe", L"\u65e5\u672c \u8a9e"},
         L" Gr\u00fc\u00dfe \"\u65e5\u672c \u8a9e\""},
    };
}

}  // namespace kit_test
