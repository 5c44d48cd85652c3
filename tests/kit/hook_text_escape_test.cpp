// How a hook's text is shown in a report: which characters become escapes in either form, and
// that the result is always valid UTF-8 without a control character the form does not keep.
#include "kit/text/hook_text_escape.hpp"

#include <gtest/gtest.h>

#include <string>

#include "kit/text/utf8.hpp"

namespace {

using kit::HookTextForm;

struct EscapeRow {
    const char* name;
    std::string bytes;
    std::string one_line;  // as a name or a link target shows it
    std::string lines;     // as a run's output shows it
};

class EscapeHookText : public testing::TestWithParam<EscapeRow> {};

TEST_P(EscapeHookText, ShowsEachCharacterAsItsFormRequires) {
    const EscapeRow& row = GetParam();
    const std::string one_line = kit::escape_hook_text(row.bytes, HookTextForm::one_line);
    const std::string lines = kit::escape_hook_text(row.bytes, HookTextForm::lines);
    EXPECT_EQ(one_line, row.one_line);
    EXPECT_EQ(lines, row.lines);
    EXPECT_TRUE(kit::is_valid_utf8(one_line));
    EXPECT_TRUE(kit::is_valid_utf8(lines));
}

const std::string kEuroAndSmiley = "\xE2\x82\xAC\xF0\x9F\x98\x80";

INSTANTIATE_TEST_SUITE_P(
    Characters, EscapeHookText,
    testing::Values(
        EscapeRow{"plain", "name.txt", "name.txt", "name.txt"}, EscapeRow{"empty", "", "", ""},
        EscapeRow{"well_formed_multibyte_kept", "a" + kEuroAndSmiley, "a" + kEuroAndSmiley,
                  "a" + kEuroAndSmiley},
        // A literal backslash is doubled, so that "\x1b" typed by the hook stays apart from ESC.
        EscapeRow{"backslash_doubled", "a\\x1b", "a\\\\x1b", "a\\\\x1b"},
        EscapeRow{"escape_clears_the_screen", "\x1b[2J", "\\x1b[2J", "\\x1b[2J"},
        EscapeRow{"bell_and_nul", std::string("\x07\0z", 3), "\\x07\\x00z", "\\x07\\x00z"},
        EscapeRow{"delete", "a\x7F", "a\\x7f", "a\\x7f"},
        EscapeRow{"line_feed", "a\nb\n", "a\\nb\\n", "a\nb\n"},
        EscapeRow{"tab", "a\tb", "a\\tb", "a\tb"},
        // A CR alone moves a terminal's cursor back over the line; before a LF it ends a line.
        EscapeRow{"carriage_return_alone", "a\rb\r", "a\\rb\\r", "a\\rb\\r"},
        EscapeRow{"carriage_return_line_feed", "a\r\nb", "a\\r\\nb", "a\nb"},
        EscapeRow{"carriage_returns_before_one_line_feed", "a\r\r\n", "a\\r\\r\\n", "a\\r\n"},
        // U+0085 NEXT LINE and U+009B, the one-character CSI.
        EscapeRow{"c1_controls", "\xC2\x85x\xC2\x9B", "\\u0085x\\u009b", "\\u0085x\\u009b"},
        EscapeRow{"line_and_paragraph_separators", "a\xE2\x80\xA8z\xE2\x80\xA9", "a\\u2028z\\u2029",
                  "a\\u2028z\\u2029"},
        EscapeRow{"direction_override_and_isolate", "\xE2\x80\xAEz\xE2\x81\xA6", "\\u202ez\\u2066",
                  "\\u202ez\\u2066"},
        // Neighbours of the escaped ranges stay as they are.
        EscapeRow{"no_break_space_and_zero_width_joiner_kept", "\xC2\xA0\xE2\x80\x8D",
                  "\xC2\xA0\xE2\x80\x8D", "\xC2\xA0\xE2\x80\x8D"},
        EscapeRow{"lone_byte_not_utf8", "f\xFFo", "f\\xffo", "f\\xffo"},
        // Every byte of a truncated sequence, also one cut by a line feed.
        EscapeRow{"truncated_sequence", "\xE2\x82\n", "\\xe2\\x82\\n", "\\xe2\\x82\n"},
        EscapeRow{"encoded_surrogate", "\xED\xA0\x80", "\\xed\\xa0\\x80", "\\xed\\xa0\\x80"},
        EscapeRow{"overlong_slash", "\xC0\xAF", "\\xc0\\xaf", "\\xc0\\xaf"},
        // A forged result line cannot start a report line when it is shown as a name.
        EscapeRow{"forged_result_line", "x\n[       OK ] forged", "x\\n[       OK ] forged",
                  "x\n[       OK ] forged"}),
    [](const auto& info) { return std::string(info.param.name); });

struct Utf16Row {
    const char* name;
    std::u16string units;
    std::string one_line;
};

class EscapeUtf16HookText : public testing::TestWithParam<Utf16Row> {};

TEST_P(EscapeUtf16HookText, ShowsUnpairedSurrogatesAndControls) {
    const Utf16Row& row = GetParam();
    const std::string shown = kit::escape_hook_text(row.units, HookTextForm::one_line);
    EXPECT_EQ(shown, row.one_line);
    EXPECT_TRUE(kit::is_valid_utf8(shown));
}

INSTANTIATE_TEST_SUITE_P(
    Units, EscapeUtf16HookText,
    testing::Values(
        Utf16Row{"plain", u"name.txt", "name.txt"},
        Utf16Row{"pair_becomes_one_character", u"a\U0001F600", "a\xF0\x9F\x98\x80"},
        Utf16Row{"bmp_character", u"\u00E9\u20AC", "\xC3\xA9\xE2\x82\xAC"},
        Utf16Row{"high_surrogate_alone", std::u16string{u'a', 0xD800, u'b'}, "a\\ud800b"},
        Utf16Row{"low_surrogate_alone", std::u16string{0xDC00}, "\\udc00"},
        Utf16Row{"high_surrogate_at_the_end", std::u16string{u'a', 0xDBFF}, "a\\udbff"},
        Utf16Row{"pair_reversed", std::u16string{0xDC00, 0xD800}, "\\udc00\\ud800"},
        Utf16Row{"controls_and_backslash", u"\x1b\n\\\x7f\x85", "\\x1b\\n\\\\\\x7f\\u0085"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(EscapeUtf16HookText, KeepsLineBreaksInTheLinesForm) {
    EXPECT_EQ(kit::escape_hook_text(u"a\r\nb\tc\rd", HookTextForm::lines), "a\nb\tc\\rd");
}

}  // namespace
