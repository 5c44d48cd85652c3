// --keep_sandbox: which homes a whole run of the check program leaves in the temporary folder,
// that it lists each of them and leaves nothing else, that a printed replay command and a
// printed run line give the hook again exactly what the case's run gave it, in a home of the same
// name, and that each run's outputs are kept as the hook wrote them.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <optional>
#include <ostream>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "kit/core/stop.hpp"
#include "kit/files/native_files.hpp"
#include "kit/files/path_text.hpp"
#include "kit/process/child_process.hpp"
#include "kit/runner/runner_options.hpp"
#include "kit/runner/shell_command.hpp"
#include "kit/sandbox/home_snapshot.hpp"
#include "kit/sandbox/sandbox_home.hpp"
#include "tests/faults/check_program.hpp"
#include "tests/faults/fault_hook/faults.hpp"

#ifdef _WIN32
#include <windows.h>

#include <cstdlib>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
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

// Runs `shell` with `args`, fed `input`, with HOOK_RECORD, HOOK_FAULT and the temporary folder
// `temp` in its environment; returns its exit code and what it wrote.
kit::ChildOutput run_shell(const fs::path& shell, std::vector<std::string> args,
                           std::string_view input, const fs::path& record, std::string_view fault,
                           const fs::path& temp) {
    kit::ChildProcess child;
    if (const std::error_code error = child.start({shell,
                                                   std::move(args),
                                                   {{"HOOK_RECORD", kit::path_to_utf8(record)},
                                                    {"HOOK_FAULT", std::string(fault)},
                                                    {"TMPDIR", kit::path_to_utf8(temp)}}})) {
        ADD_FAILURE() << error.message();
        return {};
    }
    if (const std::error_code error = child.write_input(input)) {
        ADD_FAILURE() << error.message();
    }
    child.close_input();
    kit::ChildOutput output;
    if (const std::error_code error = child.collect(output)) {
        ADD_FAILURE() << error.message();
    }
    return output;
}

#ifdef _WIN32
// cmd.exe reads a line typed into a console, or fed on its standard input, in the console's input
// code page and writes in its output code page. Without a console, as under Wine here, it reads
// in the OEM code page and writes in the ANSI one.
UINT input_code_page() {
    const UINT console = GetConsoleCP();
    return console != 0 ? console : GetOEMCP();
}

UINT output_code_page() {
    const UINT console = GetConsoleOutputCP();
    return console != 0 ? console : GetACP();
}

std::string to_code_page(const std::string& utf8, UINT code_page) {
    const std::wstring wide = kit::utf8_to_path(utf8).wstring();
    BOOL lost = FALSE;
    BOOL* const lost_if_asked = code_page == CP_UTF8 ? nullptr : &lost;
    const int size = WideCharToMultiByte(code_page, 0, wide.data(), static_cast<int>(wide.size()),
                                         nullptr, 0, nullptr, lost_if_asked);
    std::string bytes(static_cast<std::size_t>(size), '\0');
    WideCharToMultiByte(code_page, 0, wide.data(), static_cast<int>(wide.size()), bytes.data(),
                        size, nullptr, lost_if_asked);
    EXPECT_FALSE(lost) << "code page " << code_page << " has no form for a letter of " << utf8;
    return bytes;
}

std::string from_code_page(const std::string& bytes, UINT code_page) {
    const int size =
        MultiByteToWideChar(code_page, 0, bytes.data(), static_cast<int>(bytes.size()), nullptr, 0);
    std::wstring wide(static_cast<std::size_t>(size), L'\0');
    MultiByteToWideChar(code_page, 0, bytes.data(), static_cast<int>(bytes.size()), wide.data(),
                        size);
    return kit::path_to_utf8(fs::path(wide));
}
#endif

// Runs `line` as a developer would paste it: into sh, or into a cmd.exe console on Windows, with
// HOOK_RECORD and HOOK_FAULT in that shell's environment and `temp` its temporary folder; returns
// its exit code and what it wrote, as UTF-8.
kit::ChildOutput run_in_shell(const std::string& line, const fs::path& record,
                              std::string_view fault, const fs::path& temp) {
#ifdef _WIN32
    // Interactive, fed on its standard input as typed lines: cmd.exe /c reads quotation marks
    // otherwise. Wine's cmd runs only the first line of what reaches it at once through a pipe,
    // so the line comes alone, and cmd.exe ends at the end of its input.
    const char* comspec = std::getenv("ComSpec");
    if (comspec == nullptr) {
        ADD_FAILURE() << "no ComSpec in the environment";
        return {};
    }
    kit::ChildOutput output =
        run_shell(kit::utf8_to_path(comspec), {"/d", "/q"},
                  to_code_page(line + "\r\n", input_code_page()), record, fault, temp);
    output.err = from_code_page(output.err, output_code_page());
    return output;
#else
    return run_shell("/bin/sh", {"-c", line}, "", record, fault, temp);
#endif
}

// Runs a replay script of a kept run by its path, as a developer would start it.
kit::ChildOutput run_script(const fs::path& script, const fs::path& record, std::string_view fault,
                            const fs::path& temp) {
#ifdef _WIN32
    return run_in_shell(*kit::cmd_quoted_path(kit::path_to_utf8(script)), record, fault, temp);
#else
    return run_shell(script, {}, "", record, fault, temp);  // its own mode bits make it runnable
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

#ifndef _WIN32
// Whatever this test process inherited is not the check program's to close, and must not reach
// its hooks through it.
void close_inherited_descriptors_on_exec() {
    for (const auto& entry : fs::directory_iterator("/proc/self/fd")) {
        const int fd = std::stoi(entry.path().filename().string());
        if (fd > 2) {
            fcntl(fd, F_SETFD, FD_CLOEXEC);
        }
    }
}
#endif

TEST_P(KeptHomes, AreListedAndNothingElseIsLeft) {
    const KeepRow& row = GetParam();
#ifndef _WIN32
    close_inherited_descriptors_on_exec();
#endif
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
    EXPECT_EQ(run_in_shell(command, {}, "", folder.temp()).exit_code, 0);
    EXPECT_EQ(folder.left(), std::set<std::string>{}) << command;
#endif
}

const std::string kDrains = "hook_check_drains_pending_message";
const std::string kSetsIdle = "hook_idle_sets_idle_ready";

const KeepRow kKeepRows[] = {
    {"default_keeps_nothing", "check-rows-pending", {}, 101, 0, 0},
    {"failed_keeps_the_failed_case",
     "check-rows-pending",
     {"--keep_sandbox=failed", filter_for(kDrains)},
     101,
     1,
     1},
    {"failed_keeps_each_run_of_the_chain",
     "check-exit-1",
     {"--keep_sandbox=failed", filter_for("full_hook_chain_deliver_check_idle")},
     101,
     1,
     2},  // deliver, then the hook-check that fails
    {"failed_keeps_nothing_when_all_pass", "", {"--keep_sandbox=failed"}, 0, 0, 0},
    {"all_keeps_every_case", "", {"--keep_sandbox=all"}, 0, 7, 0},
#ifndef _WIN32
    // Every run is copied while the other cases run their hooks: no file the copy has open may
    // reach one of them. Each round of seven cases at once gives the copies another chance.
    {"failed_copies_reach_no_hook",
     "any-inherited-descriptor",
     {"--keep_sandbox=failed", "--gtest_repeat=10"},
     0,
     0,
     0},
    {"all_copies_reach_no_hook",
     "any-inherited-descriptor",
     {"--keep_sandbox=all", "--gtest_repeat=10"},
     0,
     70,
     0},
#endif
};

INSTANTIATE_TEST_SUITE_P(Runs, KeptHomes, testing::ValuesIn(kKeepRows),
                         [](const auto& info) { return std::string(info.param.name); });

// A kept home is named once, just before its case's result line, whether the case passed or
// failed, and the XML report gives the same path as the case's sandbox_kept property. A passed
// case, which has no failure text with replay lines, names its runs' replay scripts in between.
struct KeptLineRow {
    std::string_view name;
    std::string_view fault;
    std::string keep;
    std::string result_line;  // the case's, up to its time
    std::size_t replay_scripts;
};

void PrintTo(const KeptLineRow& row, std::ostream* out) {
    *out << row.name;
}

class KeptLine : public testing::TestWithParam<KeptLineRow> {};

TEST_P(KeptLine, StandsOnceJustBeforeItsCasesResultLine) {
    const KeptLineRow& row = GetParam();
    const LongTemporaryFolder folder;
    const fs::path report = folder.scratch_file("report.xml");
    const ProgramRun run = run_check_program(
        kFaultyCheckProgram,
        {row.keep, filter_for(kDrains), "--gtest_output=xml:" + kit::path_to_utf8(report)},
        folder.environment(row.fault));
    std::vector<std::string> lines;
    std::istringstream stream(run.output);
    for (std::string line; std::getline(stream, line);) {
        lines.push_back(line);
    }
    constexpr std::string_view kLabel = "sandbox kept: ";
    std::vector<std::size_t> kept;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (lines[i].starts_with(kLabel)) {
            kept.push_back(i);
        }
    }
    ASSERT_EQ(kept.size(), 1u) << run.output;
    std::size_t next = kept.front() + 1;
    while (next < lines.size() && lines[next].starts_with("  replay script: ")) {
        ++next;
    }
    EXPECT_EQ(next - kept.front() - 1, row.replay_scripts) << run.output;
    ASSERT_LT(next, lines.size()) << run.output;
    EXPECT_TRUE(lines[next].starts_with(row.result_line)) << run.output;

    std::string value = lines[kept.front()].substr(kLabel.size());
    replace_all(value, "&", "&amp;");  // the folder's name holds one
    EXPECT_NE(read_text(report).find("<property name=\"sandbox_kept\" value=\"" + value + "\"/>"),
              std::string::npos)
        << read_text(report);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, KeptLine,
    testing::Values(KeptLineRow{"failed", "check-rows-pending", "--keep_sandbox=failed",
                                failed_line(kDrains), 0},
                    KeptLineRow{"passed", "", "--keep_sandbox=all", ok_line(kDrains), 1}),
    [](const auto& info) { return std::string(info.param.name); });

#ifndef _WIN32
// The number of folders in the chain "d/d/..." below `top`, counted relative to each open folder,
// since the chain's path is far longer than any path the kernel takes whole.
int chain_depth(const fs::path& top) {
    int depth = 0;
    int dir = open(top.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    while (dir >= 0) {
        const int next = openat(dir, "d", O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        close(dir);
        dir = next;
        depth += next >= 0 ? 1 : 0;
    }
    return depth;
}

void expect_the_whole_chain(const fs::path& copy, const std::string&) {
    EXPECT_EQ(chain_depth(copy), fault_hook::kDeepChainDepth);
}

// The copy has the sparse file's size and bytes, and takes no more disk than its data needs.
void expect_a_sparse_copy(const fs::path& copy, const std::string&) {
    const fs::path file = copy / fault_hook::kSparseFileName;
    struct stat info {};
    ASSERT_EQ(lstat(file.c_str(), &info), 0) << std::strerror(errno);
    ASSERT_TRUE(S_ISREG(info.st_mode));
    EXPECT_EQ(static_cast<std::uint64_t>(info.st_size), fault_hook::kSparseFileSize);
    constexpr std::uint64_t kDataWithRoom = std::uint64_t{16} << 20;
    EXPECT_LT(static_cast<std::uint64_t>(info.st_blocks) * 512, kDataWithRoom)
        << "the holes were written out";
    const int fd = open(file.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0) << std::strerror(errno);
    std::string head(fault_hook::kSparseFileHead.size(), '\0');
    std::string tail(fault_hook::kSparseFileTail.size(), '\0');
    const auto tail_at = static_cast<off_t>(fault_hook::kSparseFileSize - tail.size());
    EXPECT_EQ(pread(fd, head.data(), head.size(), 0), static_cast<ssize_t>(head.size()));
    EXPECT_EQ(pread(fd, tail.data(), tail.size(), tail_at), static_cast<ssize_t>(tail.size()));
    close(fd);
    EXPECT_EQ(head, fault_hook::kSparseFileHead);
    EXPECT_EQ(tail, fault_hook::kSparseFileTail);
}

// The FIFO is made again, never opened; the socket cannot be, and the replay line says so.
void expect_the_fifo_and_the_socket_named(const fs::path& copy, const std::string& replay) {
    struct stat info {};
    ASSERT_EQ(lstat((copy / fault_hook::kFifoName).c_str(), &info), 0) << std::strerror(errno);
    EXPECT_TRUE(S_ISFIFO(info.st_mode));
    EXPECT_NE(lstat((copy / fault_hook::kSocketName).c_str(), &info), 0);
    EXPECT_TRUE(
        replay.ends_with("  # not copied: " + std::string(fault_hook::kSocketName) + " (a socket)"))
        << replay;
}

// What the hook-check of the chain leaves in the home, which the copy the hook-idle run after it
// starts from must hold as it is. The hook-idle run fails, so the report shows every run's replay.
struct CopyRow {
    std::string_view name;
    std::string_view fault;
    void (*check)(const fs::path& copy, const std::string& replay);
};

class KeptCopies : public testing::TestWithParam<CopyRow> {};

TEST_P(KeptCopies, HoldWhatTheHomeHeld) {
    const CopyRow& row = GetParam();
    const LongTemporaryFolder folder;
    const ProgramRun run = run_check_program(
        kFaultyCheckProgram,
        {"--keep_sandbox=failed", filter_for("full_hook_chain_deliver_check_idle")},
        folder.environment(std::string(row.fault) + ",idle-exit-1"));
    EXPECT_EQ(run.exit_code, 101) << run.output;
    const std::vector<std::string> kept = lines_after(run.output, "sandbox kept: ");
    const std::vector<std::string> replays = lines_after(run.output, "  replay: ");
    ASSERT_EQ(kept.size(), 1u) << run.output;
    ASSERT_EQ(replays.size(), 3u) << run.output;  // deliver, hook-check, hook-idle
    for (const std::string& replay : replays) {
        EXPECT_FALSE(replay.starts_with("(none")) << replay;
    }
    const fs::path run_folder = fs::path(kit::utf8_to_path(kept.front())) += ".runs";
    EXPECT_EQ(kit::entry_kind(run_folder / "3-hook-idle" / "stdin"), kit::EntryKind::file);
    row.check(run_folder / "3-hook-idle" / "home", replays.back());
}

const CopyRow kCopyRows[] = {
    {"deep_chain", "check-deep-chain", expect_the_whole_chain},
    {"sparse_file", "check-sparse-file", expect_a_sparse_copy},
    {"fifo_and_socket", "check-fifo-and-socket", expect_the_fifo_and_the_socket_named},
};

INSTANTIATE_TEST_SUITE_P(Homes, KeptCopies, testing::ValuesIn(kCopyRows),
                         [](const auto& info) { return std::string(info.param.name); });
#endif

// Every entry below `shown` in `dir` with its kind, its mode on POSIX and, for a file, its bytes,
// through the kit's own listing: the library's directory iterator misreads folders near
// Windows' 260-character limit.
void list_state(const fs::path& dir, const std::string& shown, std::set<std::string>& lines) {
    std::error_code error;
    kit::DirectoryReader reader(dir, error);
    kit::DirectoryEntry entry;
    while (!error && reader.next(entry, error) == kit::DirectoryReader::Result::entry) {
        const fs::path path = dir / entry.name;
        const std::string name = shown + kit::name_to_utf8(entry.name).value_or("?");
        std::ostringstream line;
        line << name << ' ' << static_cast<int>(entry.kind);
#ifndef _WIN32
        struct stat info {};
        line << ' ' << (lstat(path.c_str(), &info) == 0 ? info.st_mode : 0);
#endif
        if (entry.kind == kit::EntryKind::directory) {
            list_state(path, name + "/", lines);
        } else if (entry.kind == kit::EntryKind::file) {
            line << ' ' << read_text(path);
        } else if (entry.kind == kit::EntryKind::link) {
            std::string target;
            error = kit::read_link_target(path, target);
            line << " -> " << target;
        }
        lines.insert(line.str());
    }
    if (error) {
        ADD_FAILURE() << kit::path_to_utf8(dir) << ": " << error.message();
    }
}

std::string tree_state(const fs::path& top) {
    std::set<std::string> lines;
    list_state(top, "", lines);
    std::string state;
    for (const std::string& line : lines) {
        state.append(line).append("\n");
    }
    return state;
}

// The working folder a replay ran in, as it named it on standard error: on POSIX a new one each
// time, on Windows the run folder's own, made again each time.
std::optional<fs::path> working_folder(const std::string& stderr_text) {
    std::vector<std::string> said = lines_after(stderr_text, "replaying in ");
    if (said.size() != 1) {
        return std::nullopt;
    }
    if (said.front().ends_with('\r')) {
        said.front().pop_back();  // cmd.exe ends its lines with CR LF
    }
    return kit::utf8_to_path(said.front());
}

// The calls in a record of the fault hook, each from its "call" line on; without the home's
// contents when `with_home` is false.
std::vector<std::string> recorded_calls(const std::string& record, bool with_home) {
    std::vector<std::string> calls;
    std::istringstream lines(record);
    for (std::string line; std::getline(lines, line);) {
        if (line == "call") {
            calls.emplace_back();
        }
        if (!calls.empty() && (with_home || !line.starts_with("home "))) {
            calls.back().append(line).append("\n");
        }
    }
    return calls;
}

// What the hook's record of a replay says once the working copy it ran against, which has the
// home's own name, is named as the case's home, which the case's own run names.
std::string as_run_in_home(std::string record, const std::optional<fs::path>& working,
                           const fs::path& home) {
    if (working) {
        replace_all(record, kit::path_to_utf8(*working / home.filename()), kit::path_to_utf8(home));
    }
    return record;
}

// A line of the report to paste (or a replay script to run), and the call of the case's runs it
// must repeat.
struct PastedLine {
    std::string_view name;
    std::string_view fault;
    std::string case_name;
    std::string_view label;  // the line's beginning in the report; empty: run the replay script
    std::size_t call;        // which of the case's calls, from 0
    // A replay runs against a fresh working copy of the copy of the home in this run folder, as
    // the home was before the run. A run line (none here) runs against the home itself, as the
    // case left it, so only the call is compared, not the home it found.
    std::string_view replay_folder;
    bool cmd_line;  // whether cmd.exe can be given the line; it says why not otherwise
    int pastes;     // each replay must find the home as the run found it, however often it runs
};

class Pasted : public testing::TestWithParam<PastedLine> {};

TEST_P(Pasted, GivesTheHookWhatTheCasesRunGaveIt) {
    const PastedLine& row = GetParam();
    const LongTemporaryFolder folder;
    const fs::path case_record = folder.scratch_file("case record");
    const fs::path pasted_record = folder.scratch_file("pasted record");
    std::vector<kit::EnvVar> env = folder.environment(row.fault);
    env.push_back({"HOOK_RECORD", kit::path_to_utf8(case_record)});
    const ProgramRun run = run_check_program(
        kFaultyCheckProgram, {"--keep_sandbox=failed", filter_for(row.case_name)}, env);
    ASSERT_EQ(run.exit_code, 101) << run.output;
    const std::vector<std::string> kept = lines_after(run.output, "sandbox kept: ");
    ASSERT_EQ(kept.size(), 1u) << run.output;
    const fs::path home = kit::utf8_to_path(kept.front());
    const fs::path run_folder = fs::path(home) += ".runs";
    std::string line;
    if (row.label.empty()) {
        line = "replay script " + kit::path_to_utf8(run_folder / row.replay_folder);
    } else {
        const std::vector<std::string> lines = lines_after(run.output, row.label);
        ASSERT_EQ(lines.size(), 1u) << run.output;
        line = lines.front();
    }
#ifdef _WIN32
    if (!row.cmd_line) {
        EXPECT_TRUE(
            line.starts_with("rem no cmd.exe line feeds this input exactly, as it "
                             "holds a line feed: "))
            << line;
        run_in_shell(line, pasted_record, row.fault, folder.temp());
        EXPECT_EQ(read_text(pasted_record), "") << "pasting the note ran the hook";
        return;
    }
#endif

    const bool with_home = !row.replay_folder.empty();
    const std::vector<std::string> expected = recorded_calls(read_text(case_record), with_home);
    ASSERT_GT(expected.size(), row.call) << "the case's runs recorded too little";
    const fs::path kept_copy = run_folder / row.replay_folder / "home";
    const std::string kept_before = with_home ? tree_state(kept_copy) : "";
    for (int paste = 1; paste <= row.pastes; ++paste) {
        std::error_code ignored;
        fs::remove(kit::long_path(pasted_record), ignored);
        const std::string said =
            row.label.empty()
                ? run_script(run_folder / row.replay_folder / kit::replay_script_name(),
                             pasted_record, row.fault, folder.temp())
                      .err
                : run_in_shell(line, pasted_record, row.fault, folder.temp()).err;
        std::optional<fs::path> working;
        if (with_home) {
            working = working_folder(said);
            EXPECT_TRUE(working) << "run " << paste << " of " << line
                                 << " named no working folder: " << said;
        }
        EXPECT_EQ(
            recorded_calls(as_run_in_home(read_text(pasted_record), working, home), with_home),
            std::vector<std::string>{expected[row.call]})
            << "run " << paste << " of " << line;
    }
    if (with_home) {
        EXPECT_EQ(tree_state(kept_copy), kept_before) << "the replay changed the kept home";
    }
}

const std::string kChain = "full_hook_chain_deliver_check_idle";

INSTANTIATE_TEST_SUITE_P(
    Lines, Pasted,
    testing::Values(PastedLine{"replay_of_the_failing_check", "check-rows-pending", kDrains,
                               "  replay: ", 0, "1-hook-check", true, 1},
                    PastedLine{"replay_of_the_failing_check_twice", "check-rows-pending", kDrains,
                               "  replay: ", 0, "1-hook-check", true, 2},
                    PastedLine{"replay_script_of_the_failing_check_twice", "check-rows-pending",
                               kDrains, "", 0, "1-hook-check", true, 2},
                    // The message ends in a line feed, which the script's input file holds.
                    PastedLine{"replay_script_of_deliver_twice", "check-exit-1", kChain, "", 0,
                               "1-deliver", true, 2},
                    PastedLine{"run_line_of_the_failing_check", "check-rows-pending", kDrains,
                               "run 1: ", 0, "", true, 1},
                    // The message ends in a line feed.
                    PastedLine{"run_line_of_deliver", "check-exit-1", kChain, "run 1: ", 0, "",
                               false, 1},
                    PastedLine{"run_line_of_the_check_after_deliver", "check-exit-1", kChain,
                               "run 2: ", 1, "", true, 1}),
    [](const auto& info) { return std::string(info.param.name); });

// The value of variable `name` in a record of the fault hook's one call.
std::optional<std::string> recorded_variable(const std::string& record, std::string_view name) {
    const std::vector<std::string> values = lines_after(record, "env " + std::string(name) + "=");
    if (values.size() != 1) {
        return std::nullopt;
    }
    return values.front();
}

// A hook replayed finds its home under the name the run's home had: a hook that looks at the
// name behaves as it did in the run. The working copy lies in the folder the replay names.
struct ReplayedHomeRow {
    std::string_view name;
    std::string_view label;  // the report's line to paste; empty: run the replay script
};

class ReplayedHome : public testing::TestWithParam<ReplayedHomeRow> {};

TEST_P(ReplayedHome, HasTheNameOfTheRunsHome) {
    const ReplayedHomeRow& row = GetParam();
    const LongTemporaryFolder folder;
    const fs::path replay_record = folder.scratch_file("replay record");
    const std::string fault = "check-rows-pending";
    const ProgramRun run =
        run_check_program(kFaultyCheckProgram, {"--keep_sandbox=failed", filter_for(kDrains)},
                          folder.environment(fault));
    ASSERT_EQ(run.exit_code, 101) << run.output;
    const std::vector<std::string> kept = lines_after(run.output, "sandbox kept: ");
    ASSERT_EQ(kept.size(), 1u) << run.output;
    const fs::path home = kit::utf8_to_path(kept.front());
    const fs::path run_folder = (fs::path(home) += ".runs") / "1-hook-check";
    kit::ChildOutput replayed;
    if (row.label.empty()) {
        replayed =
            run_script(run_folder / kit::replay_script_name(), replay_record, fault, folder.temp());
    } else {
        const std::vector<std::string> lines = lines_after(run.output, row.label);
        ASSERT_EQ(lines.size(), 1u) << run.output;
        replayed = run_in_shell(lines.front(), replay_record, fault, folder.temp());
    }
    const std::optional<fs::path> working = working_folder(replayed.err);
    ASSERT_TRUE(working) << "the replay named no working folder: " << replayed.err;
    const std::string record = read_text(replay_record);
    const std::optional<std::string> home_value = recorded_variable(record, "HOME");
    ASSERT_TRUE(home_value) << record;
    const fs::path replayed_home = kit::utf8_to_path(*home_value);
    EXPECT_EQ(replayed_home.filename(), home.filename()) << *home_value;
    EXPECT_EQ(replayed_home.parent_path(), *working) << *home_value;
    EXPECT_EQ(recorded_variable(record, "USERPROFILE"), home_value) << record;
    EXPECT_EQ(recorded_variable(record, "KVT_HOME"), kit::path_to_utf8(replayed_home / ".kvt"))
        << record;
}

INSTANTIATE_TEST_SUITE_P(Replays, ReplayedHome,
                         testing::Values(ReplayedHomeRow{"replay_line", "  replay: "},
                                         ReplayedHomeRow{"replay_script", ""}),
                         [](const auto& info) { return std::string(info.param.name); });

// With the copy of each run's start, --keep_sandbox keeps what the run wrote to standard output
// and standard error, byte for byte: bytes that the report shows escaped are one `cat` away.
TEST(KeptOutputs, HoldTheBytesAsTheHookWroteThem) {
    const LongTemporaryFolder folder;
    const ProgramRun run =
        run_check_program(kFaultyCheckProgram, {"--keep_sandbox=failed", filter_for(kSetsIdle)},
                          folder.environment("idle-raw-output,idle-exit-1"));
    ASSERT_EQ(run.exit_code, 101) << run.output;
    const std::vector<std::string> kept = lines_after(run.output, "sandbox kept: ");
    ASSERT_EQ(kept.size(), 1u) << run.output;
    const fs::path run_folder =
        (fs::path(kit::utf8_to_path(kept.front())) += ".runs") / "1-hook-idle";
    EXPECT_EQ(kit::entry_kind(run_folder / "stdout"), kit::EntryKind::file);
    EXPECT_EQ(kit::entry_kind(run_folder / "stderr"), kit::EntryKind::file);
    EXPECT_EQ(read_text(run_folder / "stdout"), fault_hook::kRawStdout);
    EXPECT_EQ(read_text(run_folder / "stderr"), fault_hook::kRawStderr);
    // The report itself shows them escaped.
    EXPECT_EQ(run.output.find(fault_hook::kRawStdout), std::string::npos) << run.output;
}

// A passed case has no failure text to show its runs' replay lines in: with --keep_sandbox=all
// its report names each run's replay script, which runs that run again.
TEST(PassedCaseKept, NamesAReplayScriptForEachRun) {
    const LongTemporaryFolder folder;
    const fs::path case_record = folder.scratch_file("case record");
    const fs::path script_record = folder.scratch_file("script record");
    std::vector<kit::EnvVar> env = folder.environment("");
    env.push_back({"HOOK_RECORD", kit::path_to_utf8(case_record)});
    const ProgramRun run =
        run_check_program(kFaultyCheckProgram, {"--keep_sandbox=all", filter_for(kChain)}, env);
    ASSERT_EQ(run.exit_code, 0) << run.output;
    const std::vector<std::string> kept = lines_after(run.output, "sandbox kept: ");
    ASSERT_EQ(kept.size(), 1u) << run.output;
    const fs::path home = kit::utf8_to_path(kept.front());
    const std::vector<std::string> scripts = lines_after(run.output, "  replay script: ");
    const std::vector<std::string> expected = recorded_calls(read_text(case_record), true);
    ASSERT_EQ(scripts.size(), expected.size()) << run.output;  // one per run, in their order
    for (std::size_t i = 0; i < scripts.size(); ++i) {
        std::error_code ignored;
        fs::remove(kit::long_path(script_record), ignored);
        const std::string said =
            run_script(kit::utf8_to_path(scripts[i]), script_record, "", folder.temp()).err;
        const std::optional<fs::path> working = working_folder(said);
        ASSERT_TRUE(working) << scripts[i] << " named no working folder: " << said;
        EXPECT_EQ(recorded_calls(as_run_in_home(read_text(script_record), working, home), true),
                  std::vector<std::string>{expected[i]})
            << scripts[i];
    }
}

}  // namespace
