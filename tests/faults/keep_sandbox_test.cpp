// --keep_sandbox: which homes a whole run of the check program leaves in the temporary folder,
// that it lists each of them and leaves nothing else, and that a printed replay command gives the
// hook again exactly what the case's run gave it.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "kit/core/stop.hpp"
#include "kit/files/native_files.hpp"
#include "kit/files/path_text.hpp"
#include "kit/invocation/replay_command.hpp"
#include "kit/process/child_process.hpp"
#include "kit/runner/runner_options.hpp"
#include "kit/sandbox/sandbox_home.hpp"
#include "tests/faults/check_program.hpp"

#ifdef _WIN32
#include <cstdlib>
#endif

namespace {

namespace fs = std::filesystem;
using namespace faults_test;

// A scratch folder of this test that holds the check program's temporary folder: 240 characters
// long, with spaces and non-ASCII letters in its path.
class LongTemporaryFolder {
  public:
    LongTemporaryFolder() {
        try {
            scratch_ = kit::create_sandbox_home();
        } catch (const kit::CaseStop& stop) {
            ADD_FAILURE() << stop.message;
            return;
        }
        std::u8string text = (scratch_.path() / u8"kept homes é ü").u8string();
        for (int segment = 0; text.size() < 240; ++segment) {
            text += u8"/segment " + std::u8string(1, char8_t('a' + segment)) + u8" äöü 100% ^&";
        }
        text.resize(240);
        while (text.back() == u8'/' || text.back() == u8' ' || (text.back() & 0xC0) == 0x80 ||
               (text.back() & 0xC0) == 0xC0) {
            text.pop_back();  // no cut UTF-8 sequence, no trailing separator or space
        }
        temp_ = fs::path(text);
        fs::create_directories(kit::long_path(temp_));
    }

    const fs::path& temp() const { return temp_; }
    fs::path scratch_file(std::string_view name) const { return scratch_.path() / name; }

    std::vector<kit::EnvVar> environment(std::string_view fault) const {
        const std::string text = kit::path_to_utf8(temp_);
        return {{"HOOK_FAULT", std::string(fault)},
                {"TMPDIR", text},  // POSIX
                {"TMP", text},     // Windows
                {"TEMP", text}};
    }

    std::set<std::string> left() const {
        std::set<std::string> names;
        for (const auto& entry : fs::directory_iterator(kit::long_path(temp_))) {
            names.insert(kit::path_to_utf8(entry.path().filename()));
        }
        return names;
    }

  private:
    kit::SandboxHome scratch_;  // removes everything below it, kept homes too
    fs::path temp_;
};

// The text after `label` on every line that begins with it.
std::vector<std::string> lines_after(const std::string& output, std::string_view label) {
    std::vector<std::string> found;
    std::istringstream lines(output);
    for (std::string line; std::getline(lines, line);) {
        if (line.starts_with(label)) {
            found.push_back(line.substr(label.size()));
        }
    }
    return found;
}

std::string read_text(const fs::path& file) {
    std::ifstream in(kit::long_path(file), std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

void replace_all(std::string& text, std::string_view from, std::string_view to) {
    for (std::size_t at = 0; (at = text.find(from, at)) != std::string::npos; at += to.size()) {
        text.replace(at, from.size(), to);
    }
}

struct KeepOption {
    const char* name;
    std::vector<std::string> args;
    kit::KeepSandbox keep;
};

class KeepOptions : public testing::TestWithParam<KeepOption> {};

TEST_P(KeepOptions, SetWhatIsKept) {
    std::vector<std::string> args = GetParam().args;
    const kit::ParsedOptions parsed = kit::take_runner_options(args);
    ASSERT_EQ(parsed.error, "");
    EXPECT_EQ(parsed.options.limits.keep_sandbox, GetParam().keep);
    EXPECT_EQ(args, std::vector<std::string>{"--gtest_brief=1"});
}

INSTANTIATE_TEST_SUITE_P(
    Lines, KeepOptions,
    testing::Values(
        KeepOption{"Default", {"--gtest_brief=1"}, kit::KeepSandbox::nothing},
        KeepOption{
            "Failed", {"--keep_sandbox=failed", "--gtest_brief=1"}, kit::KeepSandbox::failed},
        KeepOption{"All", {"--gtest_brief=1", "--keep_sandbox=all"}, kit::KeepSandbox::all},
        KeepOption{"LastWins",
                   {"--keep_sandbox=all", "--gtest_brief=1", "--keep_sandbox=failed"},
                   kit::KeepSandbox::failed}),
    [](const auto& info) { return std::string(info.param.name); });

// Runs `line` as a developer would paste it: through sh, or through cmd.exe on Windows, with
// HOOK_RECORD and HOOK_FAULT in that shell's environment.
int run_in_shell(const std::string& line, const fs::path& record, std::string_view fault) {
#ifdef _WIN32
    const std::string command =
        "set HOOK_RECORD=" + *kit::cmd_set_value(kit::path_to_utf8(record)) +
        "&& set HOOK_FAULT=" + *kit::cmd_set_value(fault) + "&& " + line;
    // _wsystem hands the text to cmd.exe /c unchanged, as a pasted line.
    return _wsystem(kit::utf8_to_path(command).wstring().c_str());
#else
    kit::ChildProcess shell;
    if (const std::error_code error = shell.start(
            {"/bin/sh",
             {"-c", line},
             {{"HOOK_RECORD", kit::path_to_utf8(record)}, {"HOOK_FAULT", std::string(fault)}}})) {
        ADD_FAILURE() << error.message();
        return -1;
    }
    shell.close_input();
    kit::ChildOutput output;
    if (const std::error_code error = shell.collect(output)) {
        ADD_FAILURE() << error.message();
    }
    return output.exit_code;
#endif
}

struct KeepRow {
    std::string_view name;
    std::string_view fault;
    std::vector<std::string> args;
    int exit_code;
    std::size_t kept;     // homes the report lists
    std::size_t replays;  // replay lines in the report
};

class KeptHomes : public testing::TestWithParam<KeepRow> {};

TEST_P(KeptHomes, AreListedAndNothingElseIsLeft) {
    const KeepRow& row = GetParam();
    const LongTemporaryFolder folder;
    const ProgramRun run =
        run_check_program(kFaultyCheckProgram, row.args, folder.environment(row.fault));
    EXPECT_EQ(run.exit_code, row.exit_code) << run.output;

    const std::vector<std::string> kept = lines_after(run.output, "sandbox kept: ");
    EXPECT_EQ(kept.size(), row.kept) << run.output;
    EXPECT_EQ(lines_after(run.output, "  replay: ").size(), row.replays) << run.output;
    std::set<std::string> listed;
    for (const std::string& home : kept) {
        const fs::path path = kit::utf8_to_path(home);
        EXPECT_TRUE(path.is_absolute()) << home;
        EXPECT_TRUE(fs::is_directory(kit::long_path(path / ".claude"))) << home;
        listed.insert(kit::path_to_utf8(path.filename()));
        listed.insert(kit::path_to_utf8(path.filename()) + ".runs");
    }
    EXPECT_EQ(folder.left(), listed) << run.output;

    // The run's last line counts the homes, names where they are and removes exactly them.
    const std::vector<std::string> summary = lines_after(run.output, "sandbox homes kept: ");
    if (row.kept == 0) {
        EXPECT_TRUE(summary.empty()) << run.output;
        return;
    }
    ASSERT_EQ(summary.size(), 1u) << run.output;
    EXPECT_TRUE(summary.front().starts_with(
        std::to_string(row.kept) + " in " +
        kit::path_to_utf8(fs::path(folder.temp()).make_preferred()) + " ("))
        << summary.front();
    constexpr std::string_view kRemove = "; remove them with: ";
    const std::size_t command_at = summary.front().find(kRemove);
    ASSERT_NE(command_at, std::string::npos) << summary.front();
    const std::string command = summary.front().substr(command_at + kRemove.size());
#ifdef _WIN32
    // cmd.exe's rmdir cannot remove these folders, whose paths pass 260 characters (under Wine
    // not even as \\?\ paths), so here the command is read: one rmdir of every folder kept.
    constexpr std::string_view kRmdir = "rmdir /s /q ";
    EXPECT_TRUE(command.starts_with(kRmdir)) << command;
    std::set<std::string> named;
    for (std::size_t at = command.find('"'); at != std::string::npos;
         at = command.find('"', at + 1)) {
        const std::size_t end = command.find('"', at + 1);
        ASSERT_NE(end, std::string::npos) << command;
        const fs::path path = kit::utf8_to_path(command.substr(at + 1, end - at - 1));
        EXPECT_EQ(path.parent_path(), fs::path(folder.temp()).make_preferred()) << command;
        named.insert(kit::path_to_utf8(path.filename()));
        at = end;
    }
    EXPECT_EQ(named, listed) << command;
#else
    EXPECT_EQ(run_in_shell(command, {}, ""), 0);
    EXPECT_EQ(folder.left(), std::set<std::string>{}) << command;
#endif
}

const std::string kDrains = "hook_check_drains_pending_message";

INSTANTIATE_TEST_SUITE_P(
    Runs, KeptHomes,
    testing::Values(
        KeepRow{"default_keeps_nothing", "check-rows-pending", {}, 101, 0, 0},
        KeepRow{"failed_keeps_the_failed_case",
                "check-rows-pending",
                {"--keep_sandbox=failed", filter_for(kDrains)},
                101,
                1,
                1},
        KeepRow{"failed_keeps_each_run_of_the_chain",
                "check-exit-1",
                {"--keep_sandbox=failed", filter_for("full_hook_chain_deliver_check_idle")},
                101,
                1,
                2},  // deliver, then the hook-check that fails
        KeepRow{"failed_keeps_nothing_when_all_pass", "", {"--keep_sandbox=failed"}, 0, 0, 0},
        KeepRow{"all_keeps_every_case", "", {"--keep_sandbox=all"}, 0, 7, 0}),
    [](const auto& info) { return std::string(info.param.name); });

// The fault hook records each call; the replay of the failing run must record the same call, with
// the copy of the home in place of the home, and that copy as the home was before the run.
TEST(Replay, GivesTheHookWhatTheCasesRunGaveIt) {
    const LongTemporaryFolder folder;
    const fs::path case_record = folder.scratch_file("case record");
    const fs::path replay_record = folder.scratch_file("replay record");
    std::vector<kit::EnvVar> env = folder.environment("check-rows-pending");
    env.push_back({"HOOK_RECORD", kit::path_to_utf8(case_record)});
    const ProgramRun run =
        run_check_program(kFaultyCheckProgram, {"--keep_sandbox=failed", filter_for(kDrains)}, env);
    ASSERT_EQ(run.exit_code, 101) << run.output;
    const std::vector<std::string> kept = lines_after(run.output, "sandbox kept: ");
    const std::vector<std::string> replays = lines_after(run.output, "  replay: ");
    ASSERT_EQ(kept.size(), 1u) << run.output;
    ASSERT_EQ(replays.size(), 1u) << run.output;
    const fs::path home = kit::utf8_to_path(kept.front());
    const fs::path copy = fs::path(home) += ".runs";

    run_in_shell(replays.front(), replay_record, "check-rows-pending");

    std::string expected = read_text(case_record);
    ASSERT_FALSE(expected.empty()) << "the case's run recorded nothing";
    std::string replayed = read_text(replay_record);
    replace_all(replayed, kit::path_to_utf8(copy / "1-hook-check" / "home"),
                kit::path_to_utf8(home));
    EXPECT_EQ(replayed, expected) << replays.front();
}

}  // namespace
