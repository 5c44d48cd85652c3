// The command line of a Windows child as text: quoting by the rules of CommandLineToArgvW and the
// C runtime. Runs on every platform; tests/windows parses the same lines with the system.
#include "kit/process/windows_command_line.hpp"

#include <gtest/gtest.h>

#include <string>

#include "tests/kit/windows_command_line_cases.hpp"

namespace {

using kit_test::CommandLineRow;

class WindowsCommandLine : public testing::TestWithParam<CommandLineRow> {};

TEST_P(WindowsCommandLine, QuotesEachArgumentSoThatTheParsersGiveItBack) {
    const std::wstring program = kit_test::kCommandLineProgram;
    EXPECT_EQ(kit::windows_command_line(program, GetParam().args),
              L"\"" + program + L"\"" + GetParam().line);
}

INSTANTIATE_TEST_SUITE_P(Rows, WindowsCommandLine,
                         testing::ValuesIn(kit_test::command_line_rows()));

// Quoting appends: what the line holds already stays in front.
TEST(WindowsCommandLine, QuotingAppendsToTheLine) {
    std::wstring line = L"\"p\" first";
    line.push_back(L' ');
    kit::append_quoted_argument(line, L"second one");
    EXPECT_EQ(line, L"\"p\" first \"second one\"");
}

}  // namespace
