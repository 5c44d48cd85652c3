// The pure text of a Windows child's command line and environment block, read by the system:
// each line of the command-line table parsed by CommandLineToArgvW, and Windows' own comparison
// of variable names.
#include "kit/platform/win32_api.hpp"
// First: <shellapi.h> below uses its types.
#include <gtest/gtest.h>
#include <shellapi.h>

#include <memory>
#include <string>
#include <vector>

#include "kit/process/child_environment_win32.hpp"
#include "kit/process/windows_command_line.hpp"
#include "tests/kit/windows_command_line_cases.hpp"

namespace {

using kit_test::CommandLineRow;

std::vector<std::wstring> parsed_by_the_system(const std::wstring& line) {
    int count = 0;
    const std::unique_ptr<wchar_t*, decltype(&LocalFree)> argv(
        CommandLineToArgvW(line.c_str(), &count), &LocalFree);
    if (!argv) {
        return {};
    }
    return std::vector<std::wstring>(argv.get(), argv.get() + count);
}

class CommandLineToArgv : public testing::TestWithParam<CommandLineRow> {};

TEST_P(CommandLineToArgv, GivesBackTheProgramAndEveryArgument) {
    const std::wstring line =
        kit::windows_command_line(kit_test::kCommandLineProgram, GetParam().args);
    std::vector<std::wstring> expected = {kit_test::kCommandLineProgram};
    expected.insert(expected.end(), GetParam().args.begin(), GetParam().args.end());
    EXPECT_EQ(parsed_by_the_system(line), expected);
}

INSTANTIATE_TEST_SUITE_P(Rows, CommandLineToArgv, testing::ValuesIn(kit_test::command_line_rows()));

struct NameRow {
    const char* name;
    const wchar_t* a;
    const wchar_t* b;
    bool same;
};

void PrintTo(const NameRow& row, std::ostream* os) {
    *os << row.name;
}

class VariableName : public testing::TestWithParam<NameRow> {};

TEST_P(VariableName, IsComparedWithoutRegardToCase) {
    EXPECT_EQ(kit::win32::same_variable_name(GetParam().a, GetParam().b), GetParam().same);
}

INSTANTIATE_TEST_SUITE_P(Rows, VariableName,
                         testing::Values(NameRow{"same", L"HOME", L"HOME", true},
                                         NameRow{"other_case", L"Home", L"HOME", true},
                                         NameRow{"non_ascii_other_case", L"J\u00dcRGEN",
                                                 L"j\u00fcrgen", true},
                                         NameRow{"prefix", L"PATH", L"PATHEXT", false},
                                         NameRow{"other_letter", L"HOME", L"HOMF", false},
                                         NameRow{"drive_entry", L"=C:", L"C", false}));

}  // namespace
