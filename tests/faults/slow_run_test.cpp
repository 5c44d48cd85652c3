// The whole check program while a hook hangs in one case and the others pass: its standard
// error names the hanging run, with its time and limit, long before the limit; a fast pass
// prints no such line.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "kit/files/path_text.hpp"
#include "kit/runner/slow_run_notice.hpp"
#include "kit/text/utf8.hpp"
#include "tests/faults/check_program.hpp"
#include "tests/faults/fault_processes.hpp"
#include "tests/faults/slow_run_line.hpp"
#include "tests/faults/spawn_lines.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Far above the notice's first round, so that only a notice that never comes reaches it.
constexpr auto kLineWithin = 60s;
// For the program to end once it is told to, or once its cases are done.
constexpr auto kEndWithin = 60s;

// What the program writes on one stream, read as it comes, so that a test can wait for a line.
class StreamText {
  public:
    void append(std::string_view part) {
        {
            const std::lock_guard lock(mutex_);
            text_.append(part);
        }
        changed_.notify_all();
    }
    void close() {
        {
            const std::lock_guard lock(mutex_);
            closed_ = true;
        }
        changed_.notify_all();
    }

    // Waits until the text has `count` whole lines that start with `start`, the stream has ended
    // or `limit` has passed; returns those lines found so far.
    std::vector<std::string> lines_starting(std::string_view start, std::size_t count,
                                            std::chrono::milliseconds limit) {
        std::unique_lock lock(mutex_);
        std::vector<std::string> lines;
        changed_.wait_for(lock, limit, [&] {
            lines = whole_lines_starting(start);
            return closed_ || lines.size() >= count;
        });
        return lines;
    }

    // Waits until the stream has ended, within `limit`.
    bool ended_within(std::chrono::milliseconds limit) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, limit, [&] { return closed_; });
    }

    std::string text() const {
        const std::lock_guard lock(mutex_);
        return text_;
    }

  private:
    std::vector<std::string> whole_lines_starting(std::string_view start) const {
        std::vector<std::string> lines;
        for (std::size_t at = 0; at < text_.size();) {
            const std::size_t end = text_.find('\n', at);
            if (end == std::string::npos) {
                break;
            }
            const std::string_view line = std::string_view(text_).substr(at, end + 1 - at);
            if (line.starts_with(start)) {
                lines.emplace_back(line);
            }
            at = end + 1;
        }
        return lines;
    }

    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::string text_;
    bool closed_ = false;
};

// Reads one pipe end into a StreamText until its writers are gone.
class PipeReader {
  public:
    PipeReader(int fd, StreamText& text) : fd_(fd), text_(text), thread_([this] { read_all(); }) {}
    ~PipeReader() {
        thread_.join();
        ::close(fd_);
    }
    PipeReader(const PipeReader&) = delete;
    PipeReader& operator=(const PipeReader&) = delete;

  private:
    void read_all() {
        char buffer[4096];
        for (;;) {
            const ssize_t got = read(fd_, buffer, sizeof buffer);
            if (got > 0) {
                text_.append(std::string_view(buffer, static_cast<std::size_t>(got)));
            } else if (got == 0 || errno != EINTR) {
                text_.close();
                return;
            }
        }
    }

    int fd_;
    StreamText& text_;
    std::thread thread_;
};

// The faulty check program as a child of this test, its standard output and standard error on
// pipes of their own. Killed when it goes, if it still runs.
class RunningProgram {
  public:
    RunningProgram(const std::vector<std::string>& args, const std::vector<std::string>& ours) {
        const faults_test::SpawnLines lines(faults_test::kFaultyCheckProgram, args, ours);

        int out[2] = {-1, -1};
        int err[2] = {-1, -1};
        if (pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0) {
            ADD_FAILURE() << "cannot make the program's pipes: " << std::strerror(errno);
            return;
        }
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
        posix_spawn_file_actions_adddup2(&actions, err[1], STDERR_FILENO);
        const int rc = faults_test::spawn_with_default_signals(lines, actions, pid_);
        posix_spawn_file_actions_destroy(&actions);
        ::close(out[1]);
        ::close(err[1]);
        out_reader_.emplace(out[0], stdout_);
        err_reader_.emplace(err[0], stderr_);
        if (rc != 0) {
            pid_ = -1;
            ADD_FAILURE() << lines.program() << ": " << std::strerror(rc);
        }
    }

    ~RunningProgram() {
        if (pid_ > 0 && !status_) {
            kill(pid_, SIGKILL);
            reap();
        }
        // The readers end once the program and whatever holds its pipes are gone.
    }
    RunningProgram(const RunningProgram&) = delete;
    RunningProgram& operator=(const RunningProgram&) = delete;

    bool started() const { return pid_ > 0; }
    void send(int signal) const { kill(pid_, signal); }

    // The wait status, once both streams have ended within `limit` and the program was reaped.
    std::optional<int> wait_for_end(std::chrono::milliseconds limit) {
        const auto until = Clock::now() + limit;
        const auto left = [&] {
            return std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now());
        };
        if (stdout_.ended_within(left()) && stderr_.ended_within(left())) {
            reap();
        }
        return status_;
    }

    StreamText& standard_output() { return stdout_; }
    StreamText& standard_error() { return stderr_; }

  private:
    void reap() {
        int status = 0;
        while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
        }
        status_ = status;
    }

    pid_t pid_ = -1;
    std::optional<int> status_;
    StreamText stdout_;
    StreamText stderr_;
    std::optional<PipeReader> out_reader_;
    std::optional<PipeReader> err_reader_;
};

constexpr std::string_view kNotice = "still running: ";

struct SlowRun {
    const char* name;
    std::string fault;              // HOOK_FAULT
    std::vector<std::string> args;  // besides the filter
    std::string filter;             // a --gtest_filter value, or nothing for all seven
    std::string line_end;           // each notice line after its seconds
    std::size_t rounds = 0;         // how many rounds to wait for
};

void PrintTo(const SlowRun& row, std::ostream* os) {
    *os << row.name;
}

// hook-idle hangs with the fault; of these five cases only hook_idle_sets_idle_ready runs it.
const std::string kOneHangs =
    "hook_chain.hook_check_*:hook_chain.hook_idle_sets_idle_ready:"
    "hook_chain.session_cache_populated_on_lookup";
// Each notice line before its seconds.
constexpr std::string_view kHangingRun =
    "still running: hook_chain.hook_idle_sets_idle_ready, hook-idle for ";

class SlowRuns : public testing::TestWithParam<SlowRun> {};

TEST_P(SlowRuns, NameOnStandardErrorEachRunThatLasts) {
    const SlowRun& row = GetParam();
    const faults_test::FaultProcesses processes;  // kills a hang this test leaves
    const fs::path temp = processes.folder() / "tmp";
    fs::create_directory(temp);
    std::vector<std::string> args = row.args;
    if (!row.filter.empty()) {
        args.push_back("--gtest_filter=" + row.filter);
    }
    RunningProgram program(args, {"HOOK_FAULT=" + row.fault,
                                  processes.variable().name + "=" + processes.variable().value,
                                  "TMPDIR=" + kit::path_to_utf8(temp)});
    ASSERT_TRUE(program.started());

    if (row.rounds == 0) {
        const std::optional<int> status = program.wait_for_end(kEndWithin);
        ASSERT_TRUE(status) << "still running after " << kEndWithin.count() << " s";
        EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0)
            << program.standard_output().text() << program.standard_error().text();
        EXPECT_FALSE(kit::contains(program.standard_error().text(), kNotice));
        EXPECT_FALSE(kit::contains(program.standard_output().text(), kNotice));
        return;
    }

    const std::vector<std::string> lines =
        program.standard_error().lines_starting(kNotice, row.rounds, kLineWithin);
    program.send(SIGTERM);  // the report of the cases is not what this test is about
    const std::optional<int> status = program.wait_for_end(kEndWithin);
    EXPECT_TRUE(status) << "still running " << kEndWithin.count() << " s after SIGTERM";
    ASSERT_GE(lines.size(), row.rounds) << "standard error:\n"
                                        << program.standard_error().text() << "standard output:\n"
                                        << program.standard_output().text();
    // Each round names the run anew, with its time in whole seconds, from the first round on
    // and a round later each time.
    for (std::size_t round = 0; round < row.rounds; ++round) {
        const std::optional<long> seconds =
            faults_test::seconds_between(lines[round], kHangingRun, row.line_end);
        ASSERT_TRUE(seconds) << lines[round];
        const auto least = kit::kSlowRunNotice * static_cast<long>(round + 1);
        EXPECT_GE(*seconds, least.count()) << lines[round];
        EXPECT_LT(*seconds, std::chrono::seconds(kLineWithin).count()) << lines[round];
    }
    // The notice goes to standard error only, beside the report, never into it.
    EXPECT_FALSE(kit::contains(program.standard_output().text(), kNotice));
}

// One hook-idle hangs while four other cases pass, and the notice names it with the run's limit.
const SlowRun kSlowRuns[] = {
    {"HangAgainstTheDefaultLimit", "idle-hang", {}, kOneHangs, " s of 60 s\n", 1},
    {"HangAgainstALimitOf45", "idle-hang", {"--hook_timeout=45"}, kOneHangs, " s of 45 s\n", 1},
    {"HangWithNoLimitTwoRounds", "idle-hang", {"--hook_timeout=0"}, kOneHangs, " s, no limit\n", 2},
    // Each case inside its own test, on the program's main thread.
    {"HangWithOneCaseAtATime", "idle-hang", {"--jobs=1"}, kOneHangs, " s of 60 s\n", 1},
    // The seven cases against the stand-in: each run is over long before a notice is due.
    {"FastPassSaysNothing", "", {}, "", "", 0},
};

INSTANTIATE_TEST_SUITE_P(Notice, SlowRuns, testing::ValuesIn(kSlowRuns),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
