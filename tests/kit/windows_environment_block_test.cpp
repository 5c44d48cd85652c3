// The environment block of a Windows child as text: the inherited entries with variables set over
// them. Runs on every platform; the name comparison is Windows' own under Windows (tests/windows)
// and an ASCII one here.
#include "kit/process/windows_environment_block.hpp"

#include <gtest/gtest.h>

#include <cstddef>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

namespace {

// Equal but for the case of ASCII letters, which is what Windows' comparison does to these rows.
bool same_ascii_name(std::wstring_view a, std::wstring_view b) {
    const auto upper = [](wchar_t c) { return c >= L'a' && c <= L'z' ? c - L'a' + L'A' : c; };
    if (a.size() != b.size()) {
        return false;
    }
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (upper(a[i]) != upper(b[i])) {
            return false;
        }
    }
    return true;
}

// Entries as a block: each ended by a NUL, the block by one more.
std::wstring block_of(const std::vector<std::wstring>& entries) {
    std::wstring block;
    for (const std::wstring& entry : entries) {
        block.append(entry).push_back(L'\0');
    }
    block.push_back(L'\0');
    return block;
}

struct BlockRow {
    const char* name;
    std::vector<std::wstring> inherited;
    std::vector<kit::WideEnvVar> extra;
    std::vector<std::wstring> expected;
};

void PrintTo(const BlockRow& row, std::ostream* os) {
    *os << row.name;
}

class WindowsEnvironmentBlock : public testing::TestWithParam<BlockRow> {};

TEST_P(WindowsEnvironmentBlock, SetsTheVariablesOverTheInheritedEntries) {
    const BlockRow& row = GetParam();
    EXPECT_EQ(kit::windows_environment_block(row.inherited, row.extra, same_ascii_name),
              block_of(row.expected));
}

INSTANTIATE_TEST_SUITE_P(
    Rows, WindowsEnvironmentBlock,
    testing::Values(
        BlockRow{"inherited_kept_in_order", {L"B=2", L"A=1", L"C=3"}, {}, {L"B=2", L"A=1", L"C=3"}},
        BlockRow{"new_variable_appended", {L"A=1"}, {{L"B", L"2"}}, {L"A=1", L"B=2"}},
        BlockRow{"replaced_variable_moves_to_the_end",
                 {L"A=1", L"B=2", L"C=3"},
                 {{L"B", L"x"}},
                 {L"A=1", L"C=3", L"B=x"}},
        BlockRow{"replaced_whatever_the_case_of_the_inherited_name",
                 {L"Home=C:\\old", L"PATH=C:\\bin"},
                 {{L"HOME", L"C:\\new"}},
                 {L"PATH=C:\\bin", L"HOME=C:\\new"}},
        BlockRow{"every_inherited_spelling_goes",
                 {L"home=a", L"X=1", L"HOME=b"},
                 {{L"Home", L"c"}},
                 {L"X=1", L"Home=c"}},
        BlockRow{"later_setting_wins_over_an_earlier_one_in_another_case",
                 {},
                 {{L"PROBE", L"first"}, {L"Probe", L"second"}},
                 {L"Probe=second"}},
        BlockRow{"extras_keep_their_order", {}, {{L"Z", L"1"}, {L"A", L"2"}}, {L"Z=1", L"A=2"}},
        BlockRow{"a_longer_name_is_another_variable",
                 {L"PATHEXT=.EXE", L"PATH=C:\\bin"},
                 {{L"PATH", L"D:\\bin"}},
                 {L"PATHEXT=.EXE", L"PATH=D:\\bin"}},
        BlockRow{"a_shorter_name_is_another_variable",
                 {L"PATH=C:\\bin"},
                 {{L"PATHEXT", L".COM"}},
                 {L"PATH=C:\\bin", L"PATHEXT=.COM"}},
        BlockRow{"value_may_hold_equals_signs", {L"A=b=c"}, {{L"A", L"d=e"}}, {L"A=d=e"}},
        BlockRow{"drive_directory_entries_are_named_with_their_leading_equals_sign",
                 {L"=C:=C:\\dir", L"C=1"},
                 {{L"C", L"2"}, {L"=D:", L"D:\\"}},
                 {L"=C:=C:\\dir", L"C=2", L"=D:=D:\\"}},
        BlockRow{"empty_value", {L"A=1"}, {{L"A", L""}}, {L"A="}},
        BlockRow{"non_ascii_name_and_value",
                 {L"J\u00fcrgen=1"},
                 {{L"J\u00fcrgen", L"C:\\Users\\J\u00fcrgen"}},
                 {L"J\u00fcrgen=C:\\Users\\J\u00fcrgen"}}));

// A block without entries is still two NULs, which CreateProcessW needs to find its end.
TEST(WindowsEnvironmentBlock, WithoutEntriesIsTwoNuls) {
    EXPECT_EQ(kit::windows_environment_block({}, {}, same_ascii_name), std::wstring(2, L'\0'));
}

TEST(EnvironmentEntries, AreTheNulTerminatedTextsUpToAnEmptyOne) {
    const wchar_t block[] = L"A=1\0=C:=C:\\\0B=\0\0C=never read\0";
    EXPECT_EQ(kit::environment_entries(block),
              (std::vector<std::wstring>{L"A=1", L"=C:=C:\\", L"B="}));
    EXPECT_TRUE(kit::environment_entries(L"").empty());
}

struct NameRow {
    const wchar_t* entry;
    const wchar_t* name;
};

TEST(EnvironmentEntryName, EndsAtTheFirstEqualsSignAfterTheFirstCharacter) {
    for (const NameRow& row : {NameRow{L"PATH=C:\\bin", L"PATH"}, NameRow{L"A=b=c", L"A"},
                               NameRow{L"=C:=C:\\dir", L"=C:"}, NameRow{L"EMPTY=", L"EMPTY"},
                               NameRow{L"NOVALUE", L"NOVALUE"}}) {
        EXPECT_EQ(kit::environment_entry_name(row.entry), row.name) << "entry: " << row.entry;
    }
}

}  // namespace
