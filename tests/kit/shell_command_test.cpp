// The quoting for sh and cmd.exe of the lines a report offers for pasting: nasty values and
// inputs, each line run through the shell it is for, which must hand the program exactly the
// arguments, variables and standard input bytes the line was built from.
#include "kit/runner/shell_command.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kit/core/checks.hpp"
#include "kit/files/file_io.hpp"
#include "kit/files/native_files.hpp"
#include "kit/files/path_text.hpp"
#include "kit/process/child_process.hpp"
#include "kit/sandbox/sandbox_home.hpp"

#ifdef _WIN32
#include <windows.h>
#endif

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

class ShellQuoting : public testing::TestWithParam<WordRow> {};

TEST_P(ShellQuoting, ForSh) {
    EXPECT_EQ(kit::posix_word(GetParam().value), GetParam().sh);
}

TEST_P(ShellQuoting, ForCmdSet) {
    EXPECT_EQ(kit::cmd_set_value(GetParam().value), GetParam().cmd_set);
}

TEST_P(ShellQuoting, ForCmdPath) {
    EXPECT_EQ(kit::cmd_quoted_path(GetParam().value), GetParam().cmd_path);
}

TEST_P(ShellQuoting, ForCmdArgument) {
    EXPECT_EQ(kit::cmd_argument(GetParam().value), GetParam().cmd_arg);
}

INSTANTIATE_TEST_SUITE_P(Values, ShellQuoting, testing::ValuesIn(kWords),
                         [](const auto& info) { return std::string(info.param.name); });

const kit::ShellCall kCheckRun{"/opt/hooks dir/vesk",
                               {"hook-check"},
                               {{"HOME", "/tmp/.tmpAbc123.runs/1-hook-check/home"},
                                {"USERPROFILE", "/tmp/.tmpAbc123.runs/1-hook-check/home"},
                                {"KVT_HOME", "/tmp/.tmpAbc123.runs/1-hook-check/home/.kvt"},
                                {"VESK_SESSION_ID", "test-session-msg-002"}}};

TEST(ReplayCommand, ShSetsTheVariablesForTheOneCommand) {
    EXPECT_EQ(kit::posix_command_from_file(kCheckRun, "/tmp/.tmpAbc123.runs/1-hook-check/stdin"),
              "HOME=/tmp/.tmpAbc123.runs/1-hook-check/home "
              "USERPROFILE=/tmp/.tmpAbc123.runs/1-hook-check/home "
              "KVT_HOME=/tmp/.tmpAbc123.runs/1-hook-check/home/.kvt "
              "VESK_SESSION_ID=test-session-msg-002 '/opt/hooks dir/vesk' hook-check "
              "< /tmp/.tmpAbc123.runs/1-hook-check/stdin");
}

TEST(ReplayCommand, CmdSetsEachVariableWithoutASpaceBeforeTheJoin) {
    const kit::ShellCall run{
        "C:\\hooks 100%\\vesk.exe",
        {"deliver", "chain-agent", "test-sender"},
        {{"HOME", "C:\\Temp\\a&b\\.tmpAbc123.runs\\1-deliver\\home"},
         {"KVT_HOME", "C:\\Temp\\a&b\\.tmpAbc123.runs\\1-deliver\\home\\.kvt"}}};
    EXPECT_EQ(kit::cmd_command_from_file(run, "C:\\Temp\\a&b\\.tmpAbc123.runs\\1-deliver\\stdin"),
              "set HOME=C:\\Temp\\a^&b\\.tmpAbc123.runs\\1-deliver\\home&& "
              "set KVT_HOME=C:\\Temp\\a^&b\\.tmpAbc123.runs\\1-deliver\\home\\.kvt&& "
              "\"C:\\hooks 100\"%\"\\vesk.exe\" deliver chain-agent test-sender "
              "< \"C:\\Temp\\a&b\\.tmpAbc123.runs\\1-deliver\\stdin\"");
}

TEST(ReplayCommand, CmdHasNoFormForALineBreak) {
    kit::ShellCall run = kCheckRun;
    run.env.back().value = "test\nsession";
    EXPECT_EQ(kit::cmd_command_from_file(run, "C:\\stdin"), std::nullopt);
}

const kit::ShellCall kHomeRun{"/opt/hooks dir/vesk",
                              {"hook-check"},
                              {{"HOME", "/tmp/.tmpAbc123"},
                               {"KVT_HOME", "/tmp/.tmpAbc123/a b/.kvt"},
                               {"SIBLING", "/tmp/.tmpAbc123x"}}};
const kit::ReplaySource kKeptRun{"/tmp/.tmpAbc123", "/tmp/.tmpAbc123.runs/1-hook-check/home",
                                 "/tmp/.tmpAbc123.runs/1-hook-check/stdin", "", ""};

// Only the home and the paths below it follow the working copy, which has the home's own name;
// a folder whose name merely begins with the home's stays as it is.
TEST(ReplayCommand, ShPointsPathsBelowTheHomeIntoTheWorkingCopy) {
    const std::string line = kit::posix_replay_command(kHomeRun, kKeptRun);
    EXPECT_NE(line.find(" cp -a --sparse=always /tmp/.tmpAbc123.runs/1-hook-check/home "
                        "\"$w\"/.tmpAbc123 && "),
              std::string::npos)
        << line;
    EXPECT_NE(line.find(" HOME=\"$w\"/.tmpAbc123 KVT_HOME=\"$w\"/.tmpAbc123'/a b/.kvt' "
                        "SIBLING=/tmp/.tmpAbc123x '/opt/hooks dir/vesk' hook-check "
                        "< /tmp/.tmpAbc123.runs/1-hook-check/stdin )"),
              std::string::npos)
        << line;
}

const kit::ShellCall kCmdRun{"C:\\hooks 100%\\vesk.exe",
                             {"hook-check"},
                             {{"HOME", "C:\\T\\a&b\\.tmpAbc123"},
                              {"KVT_HOME", "C:\\T\\a&b\\.tmpAbc123\\100%\\.kvt"},
                              {"VESK_SESSION_ID", "s 50%"}}};
const kit::ReplaySource kCmdKeptRun{
    "C:\\T\\a&b\\.tmpAbc123", "C:\\T\\a&b\\.tmpAbc123.runs\\1-hook-check\\home",
    "C:\\T\\a&b\\.tmpAbc123.runs\\1-hook-check\\stdin", "C:\\T\\a&b\\.tmpAbc123.runs\\1-hook-check",
    "C:\\T\\A&B~1\\_TMPAB~1.RUN\\1-HOO~1"};

// xcopy gets the run folder's short name, the hook the long one, as the run gave it.
TEST(ReplayCommand, CmdCopiesByTheShortNameAndRunsByTheLongOne) {
    EXPECT_EQ(
        kit::cmd_replay_command(kCmdRun, kCmdKeptRun),
        "rmdir /s /q \"C:\\T\\A&B~1\\_TMPAB~1.RUN\\1-HOO~1\\work\" 2>nul & "
        "mkdir \"C:\\T\\A&B~1\\_TMPAB~1.RUN\\1-HOO~1\\work\" && "
        "xcopy \"C:\\T\\A&B~1\\_TMPAB~1.RUN\\1-HOO~1\\home\" "
        "\"C:\\T\\A&B~1\\_TMPAB~1.RUN\\1-HOO~1\\work\\.tmpAbc123\" /E /I /H /K /Q /Y >nul && "
        ">&2 echo replaying in C:\\T\\a^&b\\.tmpAbc123.runs\\1-hook-check\\work&& "
        "set HOME=C:\\T\\a^&b\\.tmpAbc123.runs\\1-hook-check\\work\\.tmpAbc123&& "
        "set KVT_HOME=C:\\T\\a^&b\\.tmpAbc123.runs\\1-hook-check\\work\\.tmpAbc123\\100%^\\.kvt&& "
        "set VESK_SESSION_ID=s 50%&& \"C:\\hooks 100\"%\"\\vesk.exe\" hook-check "
        "< \"C:\\T\\a&b\\.tmpAbc123.runs\\1-hook-check\\stdin\"");
}

// The script names its folder only as cmd.exe expands it while the script runs, so none of the
// folder's letters stands in it, and reads each percent sign written twice. A note follows the
// command on its line.
TEST(ReplayCommand, CmdScriptNamesItsFolderAsItRuns) {
    EXPECT_EQ(kit::cmd_replay_script(kCmdRun, kCmdKeptRun, " & rem not copied: s (a socket)"),
              "@echo off\r\nsetlocal\r\n"
              "rmdir /s /q \"%~sdp0work\" 2>nul & mkdir \"%~sdp0work\" && "
              "xcopy \"%~sdp0home\" \"%~sdp0work\\.tmpAbc123\" /E /I /H /K /Q /Y >nul\r\n"
              "if errorlevel 1 exit /b 1\r\n"
              "for %%w in (\"%~sdp0work\") do >&2 echo replaying in %%~w\r\n"
              "set \"HOME=%~sdp0work\\.tmpAbc123\"&& "
              "set \"KVT_HOME=%~sdp0work\\.tmpAbc123\\100%%\\.kvt\"&& "
              "set VESK_SESSION_ID=s 50%%&& \"C:\\hooks 100%%\\vesk.exe\" hook-check "
              "< \"%~sdp0stdin\" & rem not copied: s (a socket)\r\n");
}

// The working copy takes the home's last component as each shell reads it back, whatever it
// holds: sh quotes it, a cmd.exe script doubles its percent signs.
TEST(ReplayCommand, WorkingCopyHasTheHomesNameHoweverItIsSpelt) {
    const kit::ShellCall sh_run{"/bin/vesk", {"hook-check"}, {{"HOME", "/tmp/it's 50%/"}}};
    const kit::ReplaySource sh_kept{"/tmp/it's 50%/", "/runs/home", "/runs/stdin", "", ""};
    const std::string sh_line = kit::posix_replay_command(sh_run, sh_kept);
    EXPECT_NE(sh_line.find("/runs/home \"$w\"/'it'\\''s 50%' && "), std::string::npos) << sh_line;
    EXPECT_NE(sh_line.find(" HOME=\"$w\"/'it'\\''s 50%' /bin/vesk "), std::string::npos) << sh_line;

    const kit::ShellCall cmd_run{"C:\\vesk.exe", {"hook-check"}, {{"HOME", "C:/T\\a&b 50%"}}};
    const kit::ReplaySource cmd_kept{"C:/T\\a&b 50%", "C:\\R\\home", "C:\\R\\stdin", "C:\\R", ""};
    const std::string script = kit::cmd_replay_script(cmd_run, cmd_kept).value_or("(none)");
    EXPECT_NE(script.find("xcopy \"%~sdp0home\" \"%~sdp0work\\a&b 50%%\" "), std::string::npos)
        << script;
    EXPECT_NE(script.find("set \"HOME=%~sdp0work\\a&b 50%%\"&& "), std::string::npos) << script;
    const std::string line = kit::cmd_replay_command(cmd_run, cmd_kept).value_or("(none)");
    EXPECT_NE(line.find(" \"C:\\R\\work\\a&b 50\"%\"\" /E "), std::string::npos) << line;
    EXPECT_NE(line.find("set HOME=C:\\R\\work\\a^&b 50%&& "), std::string::npos) << line;
}

// The printf format that writes a run's input: printable ASCII as it is, what printf or sh would
// read otherwise escaped.
struct PrintfRow {
    std::string_view name;
    std::string input;
    std::string printf_line;
};

const PrintfRow kPrintfRows[] = {
    {"Empty", "", "printf ''"},
    {"Json", R"({"session_id":"a b"})", R"(printf '{"session_id":"a b"}')"},
    {"TrailingLineFeed", "Chain test message\n", "printf 'Chain test message\\n'"},
    {"QuoteBackslashPercent", "it's 100% a\\b", "printf 'it'\\''s 100%% a\\\\b'"},
    {"LeadingMinus", "-n x-", "printf '\\055n x-'"},
    {"NulBeforeDigit", std::string{'\0', '7'}, "printf '\\0007'"},
    {"ControlsAndNonAscii", "\x1b[1m\t\r\x7f\xc3\xa9", "printf '\\033[1m\\t\\r\\177\\303\\251'"},
};

class PrintfInput : public testing::TestWithParam<PrintfRow> {};

TEST_P(PrintfInput, IsOneLineOfPrintableAscii) {
    EXPECT_EQ(kit::posix_printf(GetParam().input), GetParam().printf_line);
}

INSTANTIATE_TEST_SUITE_P(Inputs, PrintfInput, testing::ValuesIn(kPrintfRows),
                         [](const auto& info) { return std::string(info.param.name); });

// A run's input and what the cmd.exe line says when set /p cannot write it exactly.
struct FedRow {
    std::string_view name;
    std::string input;
    std::string_view cmd_refusal;  // empty: cmd.exe gets a line that feeds the input
};

const FedRow kFedRows[] = {
    {"Empty", "", ""},
    {"HookIdlePayload", R"({"session_id":"test-session-idle-004","hook_event_name":"Stop"})", ""},
    {"CmdSpecials", "a&b|c<d>e(f)g^h \"q\" 100% x%", ""},
    {"PercentName", "%PATH%", ""},
    {"QuoteAndBackslash", "it's a\\b\\", ""},
    {"LeadingMinus", "-n", ""},
    {"TrailingLineFeed", "Chain test message\n", "a line feed"},
    {"CarriageReturnLineFeed", "a\r\nb", "a carriage return"},
    {"Nul", std::string{'a', '\0', '1'}, "a NUL"},
    {"Escape", "\x1b[31mred", "a control character"},
    {"NonAscii", "caf\xc3\xa9", "a byte outside ASCII"},
    {"LeadingSpace", " x", "a leading space"},
    {"TrailingSpace", "x ", "a trailing space"},
    {"LeadingEquals", "=x", "a leading equals sign"},
    {"LeadingQuote", "\"x\"", "a leading quotation mark"},
};

// The program's side of a fed line: test_child's record of its call.
class FedInput : public testing::TestWithParam<FedRow> {
  protected:
    void SetUp() override {
        home_ = kit::create_sandbox_home();
        kit::require(kit::write_file(home_.path() / "child-mode", "record"));
        const std::string home = kit::path_to_utf8(home_.path());
        call_ = {TEST_CHILD_PATH,
                 {"hook-check", std::string(kArgument)},
                 {{"HOME", home},
                  {"USERPROFILE", home},
                  {"KVT_HOME", home + "/.kvt"},
                  {"VESK_SESSION_ID", "s 'q' $x %y% ^&|"}}};
    }

    std::string expected_record() const {
        std::string text = "arg=hook-check\narg=" + std::string(kArgument) + "\n";
        for (const kit::EnvVar& var : call_.env) {
            text.append("env ").append(var.name).append("=").append(var.value).append("\n");
        }
        return text + "stdin=" + GetParam().input;
    }

    // Runs `shell` with `line` on its standard input, as a pasted line, and returns what the
    // program recorded, if it ran.
    std::optional<std::string> record_after(const kit::ChildSpec& shell,
                                            const std::string& line) const {
        kit::ChildProcess child;
        EXPECT_FALSE(child.start(shell));
        EXPECT_FALSE(child.write_input(line));
        child.close_input();
        kit::ChildOutput output;
        EXPECT_FALSE(child.collect(output));
        std::string record;
        if (kit::read_file(home_.path() / "child-record", record)) {
            return std::nullopt;
        }
        EXPECT_FALSE(kit::remove_file_or_link(home_.path() / "child-record"));
        return record;
    }

    static constexpr std::string_view kArgument = "it's \"x\" $HOME;|&";
    kit::SandboxHome home_;
    kit::ShellCall call_;
};

TEST_P(FedInput, CmdLineSaysWhyItCannotFeedTheInput) {
    const std::string line = kit::cmd_command_fed(call_, GetParam().input, "C:\\Temp\\input");
    if (GetParam().cmd_refusal.empty()) {
        EXPECT_FALSE(line.starts_with("rem ")) << line;
    } else {
        EXPECT_TRUE(line.starts_with("rem no cmd.exe line feeds this input exactly, as it holds " +
                                     std::string(GetParam().cmd_refusal) + ": "))
            << line;
    }
}

#ifndef _WIN32
// sh, and bash, the shell a developer most often pastes into.
TEST_P(FedInput, ShFeedsTheProgramExactly) {
    const std::string line = kit::posix_command_fed(call_, GetParam().input);
    for (const char* shell : {"/bin/sh", "/bin/bash"}) {
        EXPECT_EQ(record_after({shell, {}, {}}, line + "\n"), expected_record())
            << shell << ": " << line;
    }
}
#else
bool running_under_wine() {
    const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    return ntdll != nullptr && GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

// A line with a note must not run the program at all: it would get other bytes than the run's.
TEST_P(FedInput, CmdFeedsTheProgramExactlyOrRunsNothing) {
    if (GetParam().name == "PercentName" && running_under_wine()) {
        GTEST_SKIP() << "Wine's cmd drops the carets before it expands a variable's name";
    }
    const std::string scratch = kit::path_to_utf8(home_.path() / "input");
    const std::string line = kit::cmd_command_fed(call_, GetParam().input, scratch);
    const char* comspec = std::getenv("ComSpec");
    ASSERT_NE(comspec, nullptr);
    // Interactive, as a console a developer pastes into: cmd.exe /c reads quotation marks
    // otherwise.
    const std::optional<std::string> record =
        record_after({comspec, {"/d", "/q"}, {}}, line + "\r\n");
    if (GetParam().cmd_refusal.empty()) {
        EXPECT_EQ(record, expected_record()) << line;
    } else {
        EXPECT_EQ(record, std::nullopt) << line;
    }
    EXPECT_FALSE(kit::path_exists(home_.path() / "input")) << line;
}
#endif

INSTANTIATE_TEST_SUITE_P(Inputs, FedInput, testing::ValuesIn(kFedRows),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(FedCommand, CmdShowsWhatRanWhenAValueHasNoCmdForm) {
    kit::ShellCall run = kCheckRun;
    run.env.back().value = "test\nsession";
    EXPECT_EQ(kit::cmd_command_fed(run, "x\n", "C:\\Temp\\input"),
              "rem no cmd.exe line runs this, as a value holds a line break or a path a "
              "quotation mark, which cmd.exe cannot take: "
              "HOME=/tmp/.tmpAbc123.runs/1-hook-check/home "
              "USERPROFILE=/tmp/.tmpAbc123.runs/1-hook-check/home "
              "KVT_HOME=/tmp/.tmpAbc123.runs/1-hook-check/home/.kvt "
              "VESK_SESSION_ID=test\\nsession /opt/hooks dir/vesk hook-check; input: x\\n");
}

#ifndef _WIN32
// sh itself must read each word back as the value it came from: in a variable and as an argument.
TEST_P(ShellQuoting, ShReadsTheValueBack) {
    const std::string& value = GetParam().value;
    const kit::ShellCall call{"/usr/bin/printf", {"[%s]", value}, {}};
    const std::string script = "NASTY=" + kit::posix_word(value) +
                               " /bin/sh -c 'printf \"<%s>\" \"$NASTY\"'; " +
                               kit::posix_command_from_file(call, "/dev/null");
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
