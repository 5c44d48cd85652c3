// The replay command's quoting for sh and cmd.exe: nasty values, and on POSIX a run through sh
// that must hand the program exactly the values it was built from.
#include "kit/invocation/replay_command.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>

#include "kit/process/child_process.hpp"

namespace {

struct WordRow {
    std::string_view name;
    std::string value;
    std::string sh;                       // posix_word
    std::optional<std::string> cmd_set;   // cmd_set_value
    std::optional<std::string> cmd_path;  // cmd_quoted_path
    std::optional<std::string> cmd_arg;   // cmd_argument
};

const WordRow kWords[] = {
    {"Plain", "hook-check", "hook-check", "hook-check", "\"hook-check\"", "hook-check"},
    {"Empty", "", "''", "", "\"\"", "^\"^\""},
    {"Spaces", "C:\\Program Files\\a b", "'C:\\Program Files\\a b'", "C:\\Program Files\\a b",
     "\"C:\\Program Files\\a b\"", "^\"C:\\Program Files\\a b^\""},
    {"SingleQuote", "it's", "'it'\\''s'", "it's", "\"it's\"", "it's"},
    {"DoubleQuote", "say \"hi\"", "'say \"hi\"'", "say ^\"hi^\"", std::nullopt,
     "^\"say \\^\"hi\\^\"^\""},
    {"ShellSpecials", "$HOME `id` *?[x] ~ ;|&", "'$HOME `id` *?[x] ~ ;|&'",
     "$HOME `id` *?[x] ~ ;^|^&", "\"$HOME `id` *?[x] ~ ;|&\"", "^\"$HOME `id` *?[x] ~ ;^|^&^\""},
    {"CmdSpecials", "a&b|c<d>e(f)g^h", "'a&b|c<d>e(f)g^h'", "a^&b^|c^<d^>e^(f^)g^^h",
     "\"a&b|c<d>e(f)g^h\"", "^\"a^&b^|c^<d^>e^(f^)g^^h^\""},
    {"PercentName", "%PATH%", "%PATH%", "%^PATH%", "\"\"%\"PATH\"%\"\"", "^\"%^PATH%^\""},
    {"PercentAtEnd", "100%", "100%", "100%", "\"100\"%\"\"", "^\"100%^\""},
    {"PercentTwice", "%%x", "%%x", "%^%^x", "\"\"%\"\"%\"x\"", "^\"%^%^x^\""},
    {"PercentBeforeSpecial", "%&", "'%&'", "%^&", "\"\"%\"&\"", "^\"%^&^\""},
    {"Backslashes", "a\\\\b\\", "'a\\\\b\\'", "a\\\\b\\", "\"a\\\\b\\\"", "a\\\\b\\"},
    {"BackslashBeforeQuote", "a\\\"b c\\", "'a\\\"b c\\'", "a\\^\"b c\\", std::nullopt,
     "^\"a\\\\\\^\"b c\\\\^\""},
    {"NonAscii", "é ü €", "'é ü €'", "é ü €", "\"é ü €\"", "^\"é ü €^\""},
    {"Exclamation", "wow!", "'wow!'", "wow!", "\"wow!\"", "^\"wow!^\""},
    {"LineBreak", "a\nb", "'a\nb'", std::nullopt, std::nullopt, std::nullopt},
    {"CarriageReturn", "a\rb", "'a\rb'", std::nullopt, std::nullopt, std::nullopt},
};

class ReplayQuoting : public testing::TestWithParam<WordRow> {};

TEST_P(ReplayQuoting, ForSh) {
    EXPECT_EQ(kit::posix_word(GetParam().value), GetParam().sh);
}

TEST_P(ReplayQuoting, ForCmdSet) {
    EXPECT_EQ(kit::cmd_set_value(GetParam().value), GetParam().cmd_set);
}

TEST_P(ReplayQuoting, ForCmdPath) {
    EXPECT_EQ(kit::cmd_quoted_path(GetParam().value), GetParam().cmd_path);
}

TEST_P(ReplayQuoting, ForCmdArgument) {
    EXPECT_EQ(kit::cmd_argument(GetParam().value), GetParam().cmd_arg);
}

INSTANTIATE_TEST_SUITE_P(Values, ReplayQuoting, testing::ValuesIn(kWords),
                         [](const auto& info) { return std::string(info.param.name); });

const kit::ReplayCall kCheckRun{"/opt/hooks dir/vesk",
                                {"hook-check"},
                                {{"HOME", "/tmp/.tmpAbc123.runs/1-hook-check/home"},
                                 {"USERPROFILE", "/tmp/.tmpAbc123.runs/1-hook-check/home"},
                                 {"KVT_HOME", "/tmp/.tmpAbc123.runs/1-hook-check/home/.kvt"},
                                 {"VESK_SESSION_ID", "test-session-msg-002"}},
                                "/tmp/.tmpAbc123.runs/1-hook-check/stdin"};

TEST(ReplayCommand, ShSetsTheVariablesForTheOneCommand) {
    EXPECT_EQ(kit::posix_replay_command(kCheckRun),
              "HOME=/tmp/.tmpAbc123.runs/1-hook-check/home "
              "USERPROFILE=/tmp/.tmpAbc123.runs/1-hook-check/home "
              "KVT_HOME=/tmp/.tmpAbc123.runs/1-hook-check/home/.kvt "
              "VESK_SESSION_ID=test-session-msg-002 '/opt/hooks dir/vesk' hook-check "
              "< /tmp/.tmpAbc123.runs/1-hook-check/stdin");
}

TEST(ReplayCommand, CmdSetsEachVariableWithoutASpaceBeforeTheJoin) {
    const kit::ReplayCall run{
        "C:\\hooks 100%\\vesk.exe",
        {"deliver", "chain-agent", "test-sender"},
        {{"HOME", "C:\\Temp\\a&b\\.tmpAbc123.runs\\1-deliver\\home"},
         {"KVT_HOME", "C:\\Temp\\a&b\\.tmpAbc123.runs\\1-deliver\\home\\.kvt"}},
        "C:\\Temp\\a&b\\.tmpAbc123.runs\\1-deliver\\stdin"};
    EXPECT_EQ(kit::cmd_replay_command(run),
              "set HOME=C:\\Temp\\a^&b\\.tmpAbc123.runs\\1-deliver\\home&& "
              "set KVT_HOME=C:\\Temp\\a^&b\\.tmpAbc123.runs\\1-deliver\\home\\.kvt&& "
              "\"C:\\hooks 100\"%\"\\vesk.exe\" deliver chain-agent test-sender "
              "< \"C:\\Temp\\a&b\\.tmpAbc123.runs\\1-deliver\\stdin\"");
}

TEST(ReplayCommand, CmdHasNoFormForALineBreak) {
    kit::ReplayCall run = kCheckRun;
    run.env.back().value = "test\nsession";
    EXPECT_EQ(kit::cmd_replay_command(run), std::nullopt);
}

#ifndef _WIN32
// sh itself must read each word back as the value it came from: in a variable and as an argument.
TEST_P(ReplayQuoting, ShReadsTheValueBack) {
    const std::string& value = GetParam().value;
    const kit::ReplayCall call{"/usr/bin/printf", {"[%s]", value}, {}, "/dev/null"};
    const std::string script = "NASTY=" + kit::posix_word(value) +
                               " /bin/sh -c 'printf \"<%s>\" \"$NASTY\"'; " +
                               kit::posix_replay_command(call);
    kit::ChildProcess shell;
    ASSERT_FALSE(shell.start({"/bin/sh", {"-c", script}, {}}));
    shell.close_input();
    kit::ChildOutput output;
    ASSERT_FALSE(shell.collect(output));
    EXPECT_EQ(output.exit_code, 0) << output.err;
    EXPECT_EQ(output.out, "<" + value + ">[" + value + "]") << script;
}
#endif

}  // namespace
