// The check program interrupted while its hooks hang in several cases at once: it ends as the
// interruption says, soon, and leaves neither a sandbox home nor a hook process behind.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "kit/core/stop.hpp"
#include "kit/files/path_text.hpp"
#include "kit/sandbox/sandbox_home.hpp"
#include "kit/text/utf8.hpp"
#include "tests/faults/check_program.hpp"
#include "tests/faults/fault_processes.hpp"
#include "tests/faults/interrupted_program_scene.hpp"
#include "tests/faults/spawn_lines.hpp"
#include "tests/faults/stream_reader.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using namespace faults_test;

// Where the program's standard output goes: CI logs are files and pipes, a user's a terminal.
enum class Sink { file, pipe, terminal };

// The check program as a child of this test, its standard output and error on one sink.
class RunningProgram {
  public:
    RunningProgram(const Setting& setting, const std::vector<std::string>& args, Sink sink,
                   std::string_view fault = "idle-hang") {
        const faults_test::SpawnLines lines(faults_test::kFaultyCheckProgram, args,
                                            {"HOOK_FAULT=" + std::string(fault),
                                             setting.pids_file.name + "=" + setting.pids_file.value,
                                             "TMPDIR=" + kit::path_to_utf8(setting.temp)});

        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        const std::string output = setting.output.string();
        int ours = -1;    // the end this test reads
        int theirs = -1;  // the end the program writes, closed here once it has it
        if (sink == Sink::file) {
            posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, output.c_str(),
                                             O_WRONLY | O_CREAT | O_TRUNC, 0600);
        } else if (sink == Sink::pipe) {
            int ends[2];
            if (pipe2(ends, O_CLOEXEC) == 0) {
                ours = ends[0];
                theirs = ends[1];
            }
        } else {
            ours = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
            if (ours >= 0 && grantpt(ours) == 0 && unlockpt(ours) == 0) {
                theirs = open(ptsname(ours), O_RDWR | O_NOCTTY | O_CLOEXEC);
            }
        }
        if (sink != Sink::file) {
            if (theirs < 0) {
                ADD_FAILURE() << "cannot make the program's output: " << std::strerror(errno);
            }
            posix_spawn_file_actions_adddup2(&actions, theirs, STDOUT_FILENO);
        }
        posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
        const int rc = faults_test::spawn_with_default_signals(lines, actions, pid_);
        posix_spawn_file_actions_destroy(&actions);
        if (theirs >= 0) {
            close(theirs);
        }
        if (ours >= 0) {
            reader_.emplace(faults_test::PipeEnd(ours), read_);
        }
        if (rc != 0) {
            pid_ = -1;
            ADD_FAILURE() << lines.program() << ": " << std::strerror(rc);
        }
        output_file_ = setting.output;
    }

    // Never leaves the program running, whatever the test found.
    ~RunningProgram() {
        if (pid_ > 0 && !status_) {
            kill(pid_, SIGKILL);
            int status = 0;
            waitpid(pid_, &status, 0);
        }
    }

    bool started() const { return pid_ > 0; }
    void send(int signal) const { kill(pid_, signal); }

    // The wait status once the program has ended within `limit`.
    std::optional<int> wait_for_end(std::chrono::milliseconds limit) {
        const auto until = Clock::now() + limit;
        while (!status_ && Clock::now() < until) {
            int status = 0;
            if (waitpid(pid_, &status, WNOHANG) == pid_) {
                status_ = status;
            } else {
                std::this_thread::sleep_for(5ms);
            }
        }
        return status_;
    }

    // What the program wrote, as a file would hold it: a terminal's CR LF line ends and
    // GoogleTest's colours taken out. Only once it has ended.
    std::string output() {
        if (reader_) {
            reader_.reset();  // its thread has read to the end
            read_ended_ = true;
        }
        std::string text = read_ended_ ? read_.text() : read_text(output_file_);
        std::string plain;
        for (std::size_t at = 0; at < text.size(); ++at) {
            if (text[at] == '\x1b' && at + 1 < text.size() && text[at + 1] == '[') {
                at = text.find('m', at);
                if (at == std::string::npos) {
                    break;
                }
            } else if (text[at] != '\r') {
                plain += text[at];
            }
        }
        return plain;
    }

  private:
    pid_t pid_ = -1;
    std::optional<int> status_;
    faults_test::StreamText read_;  // of a pipe or a terminal, as it comes
    std::optional<faults_test::PipeReader> reader_;
    bool read_ended_ = false;
    fs::path output_file_;
};

std::size_t occurrences(const std::string& text, const std::string& part) {
    std::size_t count = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
        ++count;
    }
    return count;
}

// The seven cases in table order, as the report must give them.
constexpr std::string_view kTableOrder[] = {
    "full_hook_chain_deliver_check_idle", "hook_check_clears_idle_ready",
    "hook_check_drains_pending_message",  "hook_check_no_messages_returns_empty",
    "hook_idle_leaves_messages_for_poll", "hook_idle_sets_idle_ready",
    "session_cache_populated_on_lookup",
};

struct Interruption {
    const char* name;
    int signal;
    const char* signal_name;
    Schedule schedule;
    Sink sink = Sink::file;
    std::string_view report = {};  // "xml" or "json" for --gtest_output, or nothing
    std::string_view fault = "idle-hang";
    // A run ("2-hook-check") whose copy of its home is under way when the signal comes, or
    // nothing.
    std::string_view copying = {};
    // The report comes out whole. Not when the removal of a home takes longer than the report's
    // grace (kInterruptGrace): the program then ends by the signal without it.
    bool whole_report = true;
};

// Waits until the copy of a home made for `run` is under way in `temp`; false if the program
// ended or that took too long.
template <class Program>
bool copy_under_way(Program& program, const fs::path& temp, std::string_view run) {
    const auto until = Clock::now() + kStartWithin;
    while (Clock::now() < until && !program.wait_for_end(10ms)) {
        std::error_code error;
        for (fs::directory_iterator entry(temp, error), end; !error && entry != end;
             entry.increment(error)) {
            if (entry->path().extension() == ".runs" &&
                fs::exists(entry->path() / run / "home", error)) {
                return true;
            }
        }
    }
    return false;
}

// Every case with its outcome in table order, the interrupted and never-started cases as failures
// that say so, in the output and in the report file.
void expect_whole_report(const Interruption& row, const std::string& output,
                         const fs::path& report) {
    // Every case's result line, in table order.
    std::size_t previous = 0;
    for (const std::string_view name : kTableOrder) {
        const std::size_t ok = output.find(faults_test::ok_line(name));
        const std::size_t failed = output.find(faults_test::failed_line(name));
        const std::size_t at = std::min(ok, failed);
        ASSERT_NE(at, std::string::npos) << "no outcome for " << name << " in\n" << output;
        EXPECT_GT(at, previous) << name << " out of table order in\n" << output;
        previous = at;
    }
    // A failed case failed because of the interruption, and says so, never with a verdict on a
    // killed hook; a case that came after the interruption was not started.
    const std::string by = "interrupted by " + std::string(row.signal_name);
    const std::size_t failures = occurrences(output, "\nFailed\n");
    EXPECT_GE(failures, 1u) << output;
    EXPECT_EQ(failures, occurrences(output, "\nFailed\n" + by)) << output;
    EXPECT_TRUE(kit::contains(output, "[==========] 7 tests from 1 test suite ran.")) << output;
    EXPECT_TRUE(kit::contains(output, "hook_chain_faulty: the run was interrupted by " +
                                          std::string(row.signal_name) + "; "))
        << output;
    if (!row.report.empty()) {
        const std::string file = read_text(report);
        for (const std::string_view name : kTableOrder) {
            EXPECT_TRUE(kit::contains(file, row.report == "xml"
                                                ? "name=\"" + std::string(name) + "\""
                                                : "\"name\": \"" + std::string(name) + "\""))
                << name << " not in the report file\n"
                << file;
        }
        // Each failure twice in XML (its message and its text), once in JSON.
        EXPECT_EQ(occurrences(file, by), failures * (row.report == "xml" ? 2 : 1)) << file;
    }
}

class Interrupted : public testing::TestWithParam<Interruption> {};

// The whole report comes out, every case with its outcome in table order, the interrupted and
// never-started cases as failures that say so, and then the program dies of the signal, soon,
// whatever it was doing.
TEST_P(Interrupted, ReportsEveryCaseThenEndsByTheSignalAndLeavesNothing) {
    const Interruption& row = GetParam();
    const Scene scene;
    std::vector<std::string> args = args_for(row.schedule);
    const fs::path report = scene.setting().output.parent_path() / "report";
    if (!row.report.empty()) {
        args.push_back("--gtest_output=" + std::string(row.report) + ":" + report.string());
    }
    RunningProgram program(scene.setting(), args, row.sink, row.fault);
    ASSERT_TRUE(program.started());
    const auto output_once_killed = [&] {
        program.send(SIGKILL);  // what it wrote is whole only once it has ended
        program.wait_for_end(kGiveUpAfter);
        return program.output();
    };
    ASSERT_TRUE(scene.hangs_in_flight(program, row.schedule)) << output_once_killed();
    if (!row.copying.empty()) {
        ASSERT_TRUE(copy_under_way(program, scene.setting().temp, row.copying))
            << output_once_killed();
    }

    const auto sent = Clock::now();
    program.send(row.signal);
    const std::optional<int> status = program.wait_for_end(kGiveUpAfter);
    const auto took = Clock::now() - sent;
    ASSERT_TRUE(status) << "still running " << kGiveUpAfter.count() << " s after the signal";
    const std::string output = program.output();
    EXPECT_TRUE(WIFSIGNALED(*status) && WTERMSIG(*status) == row.signal)
        << "wait status " << *status << "\n"
        << output;
    EXPECT_LT(took, kEndWithin)
        << std::chrono::duration_cast<std::chrono::milliseconds>(took).count() << " ms";

    if (row.whole_report) {
        expect_whole_report(row, output, report);
    }
    scene.expect_nothing_left();
}

// Homes are kept until their case's outcome is known, with a copy per run beside them; an
// interrupted case removes all of it.
const Schedule kKeepingFailed{"--jobs=7", 3, "--keep_sandbox=failed"};
// As many threads as the machine has, which may be one or two: one hang is surely in flight.
const Schedule kDefaultJobs{"", 1};
// Homes with a copy per run again: the two hook-idle cases hang, and the chain fills its home
// with many entries, whose copy for its next run takes many seconds. The copy stops at the
// interruption rather than holding up the end; the removal of that home still outlasts the grace.
const Schedule kCopyingALargeHome{"--jobs=7", 2, "--keep_sandbox=failed"};

INSTANTIATE_TEST_SUITE_P(
    Signals, Interrupted,
    testing::Values(Interruption{"SIGINT", SIGINT, "SIGINT", kAtOnce},
                    Interruption{"SIGTERM", SIGTERM, "SIGTERM", kAtOnce},
                    Interruption{"SIGHUP", SIGHUP, "SIGHUP", kAtOnce},
                    Interruption{"SIGTERM_OneAfterTheOther", SIGTERM, "SIGTERM", kOneAfterTheOther},
                    Interruption{"SIGINT_KeepingFailed", SIGINT, "SIGINT", kKeepingFailed},
                    Interruption{"SIGINT_OneAfterTheOther_Xml", SIGINT, "SIGINT", kOneAfterTheOther,
                                 Sink::file, "xml"},
                    Interruption{"SIGINT_Json", SIGINT, "SIGINT", kAtOnce, Sink::file, "json"},
                    Interruption{"SIGINT_Pipe", SIGINT, "SIGINT", kDefaultJobs, Sink::pipe},
                    Interruption{"SIGTERM_Pipe_OneAfterTheOther_Xml", SIGTERM, "SIGTERM",
                                 kOneAfterTheOther, Sink::pipe, "xml"},
                    Interruption{"SIGINT_Terminal", SIGINT, "SIGINT", kDefaultJobs, Sink::terminal},
                    Interruption{"SIGINT_Terminal_OneAfterTheOther_Json", SIGINT, "SIGINT",
                                 kOneAfterTheOther, Sink::terminal, "json"},
                    Interruption{"SIGINT_DuringTheCopyOfALargeHome",
                                 SIGINT,
                                 "SIGINT",
                                 kCopyingALargeHome,
                                 Sink::file,
                                 {},
                                 "idle-hang,deliver-many-entries",
                                 "2-hook-check",
                                 false}),
    [](const auto& info) { return std::string(info.param.name); });

// A case that cannot end: its hook's sleeper left the hook's process group and holds the run's
// output, so the run waits on it without a limit after the interruption killed the group. The
// program ends all the same, by the signal, when the grace has passed or at a second signal,
// with the home removed; its report is cut short.
struct Unending {
    const char* name;
    bool second_signal;
};

class UnendingCase : public testing::TestWithParam<Unending> {};

TEST_P(UnendingCase, EndsTheProgramByTheSignalWithTheHomeRemoved) {
    const Scene scene;
    RunningProgram program(
        scene.setting(),
        {"--hook_timeout=0", "--gtest_filter=hook_chain.hook_check_no_messages_returns_empty"},
        Sink::file, "check-hang-sleeper-own-session");
    ASSERT_TRUE(program.started());
    // The hook and its sleeper.
    ASSERT_TRUE(scene.hangs_in_flight(program, Schedule{"", 2})) << scene.output();
    const std::vector<faults_test::FaultProcess> listed = scene.processes().listed();

    const auto sent = Clock::now();
    program.send(SIGINT);
    if (GetParam().second_signal) {
        // The first signal was taken once the hook's group is gone; a second one sent before
        // that could merge with it.
        const auto until = Clock::now() + kStartWithin;
        while (faults_test::fault_process_alive(listed[0]) && Clock::now() < until) {
            std::this_thread::sleep_for(5ms);
        }
        EXPECT_FALSE(faults_test::fault_process_alive(listed[0])) << "the hook was not killed";
        program.send(SIGINT);
    }
    const std::optional<int> status = program.wait_for_end(kGiveUpAfter);
    const auto took = Clock::now() - sent;
    faults_test::kill_fault_process(listed[1]);  // the sleeper outside the group, left by design
    ASSERT_TRUE(status) << "still running " << kGiveUpAfter.count() << " s after the signal";
    const std::string output = program.output();
    EXPECT_TRUE(WIFSIGNALED(*status) && WTERMSIG(*status) == SIGINT)
        << "wait status " << *status << "\n"
        << output;
    EXPECT_LT(took, kEndWithin)
        << std::chrono::duration_cast<std::chrono::milliseconds>(took).count() << " ms";
    EXPECT_FALSE(kit::contains(output, "test suite ran.")) << "a summary without the case\n"
                                                           << output;
    EXPECT_EQ(scene.left_in_temp(), std::vector<std::string>{})
        << "left in the temporary directory";
    EXPECT_EQ(scene.processes().alive_after(std::chrono::milliseconds(5s)),
              std::vector<faults_test::FaultProcess>{})
        << "hook processes still alive";
}

INSTANTIATE_TEST_SUITE_P(Signals, UnendingCase,
                         testing::Values(Unending{"AtTheGrace", false},
                                         Unending{"AtASecondSignal", true}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
