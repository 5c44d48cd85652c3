// Lenient decoding, validity and trimming of texts.
#include "kit/text/utf8.hpp"

#include <gtest/gtest.h>

#include <string>

namespace {

struct DecodeRow {
    const char* name;
    std::string bytes;
    std::string decoded;
};

class LenientDecode : public testing::TestWithParam<DecodeRow> {};

TEST_P(LenientDecode, ReplacesEachMaximalSubpartOnce) {
    EXPECT_EQ(kit::decode_utf8_lenient(GetParam().bytes), GetParam().decoded);
    EXPECT_EQ(kit::is_valid_utf8(GetParam().bytes), GetParam().bytes == GetParam().decoded);
}

const std::string R = "\xEF\xBF\xBD";  // U+FFFD

INSTANTIATE_TEST_SUITE_P(
    Sequences, LenientDecode,
    testing::Values(
        DecodeRow{"ascii", "plain text\n", "plain text\n"}, DecodeRow{"empty", "", ""},
        DecodeRow{"well_formed_multibyte", "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80",
                  "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80"},
        DecodeRow{"lone_ff", "f\xFFo", "f" + R + "o"},
        // The example of the Unicode standard: truncated sequences are one subpart each.
        DecodeRow{"unicode_table_3_8", "\x61\xF1\x80\x80\xE1\x80\xC2\x62\x80\x63\x80\xBF\x64",
                  "a" + R + R + R + "b" + R + "c" + R + R + "d"},
        DecodeRow{"overlong_two_byte", "\xC0\xAF", R + R},
        DecodeRow{"overlong_three_byte", "\xE0\x80\xAF", R + R + R},
        DecodeRow{"surrogate", "\xED\xA0\x80", R + R + R},
        DecodeRow{"above_max", "\xF4\x90\x80\x80", R + R + R + R},
        DecodeRow{"f5_lead", "\xF5\x80", R + R},
        DecodeRow{"truncated_at_end", "ok\xF0\x9F\x98", "ok" + R},
        DecodeRow{"lead_then_ascii", "\xE2\x82x", R + "x"}),
    [](const auto& info) { return std::string(info.param.name); });

struct TrimRow {
    const char* name;
    std::string text;
    std::string trimmed;
};

class TrimWhiteSpace : public testing::TestWithParam<TrimRow> {};

TEST_P(TrimWhiteSpace, RemovesOnlyTheEnds) {
    EXPECT_EQ(kit::trim_white_space(GetParam().text), GetParam().trimmed);
}

INSTANTIATE_TEST_SUITE_P(
    Texts, TrimWhiteSpace,
    testing::Values(TrimRow{"empty", "", ""}, TrimRow{"spaces_and_breaks", " \n\r\t\v\f ", ""},
                    TrimRow{"inner_kept", "  a b\n", "a b"},
                    TrimRow{"no_break_space_and_ideographic", "\xC2\xA0x\xE3\x80\x80", "x"},
                    TrimRow{"next_line_and_line_separator", "\xC2\x85x\xE2\x80\xA8", "x"},
                    TrimRow{"zero_width_space_is_not_white_space", "\xE2\x80\x8B", "\xE2\x80\x8B"},
                    TrimRow{"replacement_char_kept", " \xEF\xBF\xBD ", "\xEF\xBF\xBD"}),
    [](const auto& info) { return std::string(info.param.name); });

struct CutRow {
    const char* name;
    std::size_t limit;
    std::size_t kept;
};

class Utf8Cut : public testing::TestWithParam<CutRow> {};

// "a€b": the euro sign is the three bytes 1 to 3.
TEST_P(Utf8Cut, NeverSplitsASequence) {
    const std::string text =
        "a\xE2\x82\xAC"
        "b";
    EXPECT_EQ(kit::utf8_cut(text, GetParam().limit), GetParam().kept);
}

INSTANTIATE_TEST_SUITE_P(Limits, Utf8Cut,
                         testing::Values(CutRow{"longer_than_the_text", 10, 5},
                                         CutRow{"as_long_as_the_text", 5, 5},
                                         CutRow{"after_a_whole_sequence", 4, 4},
                                         CutRow{"inside_a_sequence_at_its_last_byte", 3, 1},
                                         CutRow{"inside_a_sequence_at_its_second_byte", 2, 1},
                                         CutRow{"before_a_sequence", 1, 1},
                                         CutRow{"nothing_kept", 0, 0}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Contains, IsCaseSensitiveAndUnbroken) {
    EXPECT_TRUE(kit::contains("xx<vesk_messages>", "vesk_messages"));
    EXPECT_FALSE(kit::contains("Vesk_Messages", "vesk_messages"));
    EXPECT_FALSE(kit::contains("Chain test\nmessage", "Chain test message"));
}

}  // namespace
