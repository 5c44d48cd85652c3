// The check program stopped while a hook runs and continued past the run's limit.
#include <gtest/gtest.h>

#include <cctype>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <vector>

#include "kit/files/path_text.hpp"
#include "kit/process/run_limits.hpp"
#include "kit/text/utf8.hpp"
#include "tests/faults/case_names.hpp"
#include "tests/faults/check_program.hpp"
#include "tests/faults/fault_processes.hpp"
#include "tests/faults/killed_tree_text.hpp"
#include "tests/faults/run_limit_margins.hpp"
#include "tests/faults/stopped_case.hpp"
#include "tests/faults/temp_folder.hpp"

#ifdef _WIN32
#include <windows.h>

#include "kit/platform/win32_error.hpp"
#else
#include <signal.h>
#endif

namespace {

using namespace faults_test;
using namespace std::chrono_literals;

// How long a test waits for an event of a check program or its hook: far above any load.
constexpr std::chrono::milliseconds kEventBound = 60s;

// Fields of /proc/<pid>/stat after the parenthesised name: the state, then the parent's id.
// Empty once the process has gone.
struct StatFields {
    char state = '?';
    long parent = 0;
};
std::optional<StatFields> stat_fields(long pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string stat;
    std::getline(in, stat);
    const std::size_t name_end = stat.rfind(')');
    if (name_end == std::string::npos) {
        return std::nullopt;
    }
    std::istringstream fields(stat.substr(name_end + 1));
    StatFields result;
    if (!(fields >> result.state >> result.parent)) {
        return std::nullopt;
    }
    return result;
}

// Waits up to kEventBound for `done`; false if it never was.
template <typename Done>
bool within_bound(Done done) {
    const auto give_up = std::chrono::steady_clock::now() + kEventBound;
    while (!done()) {
        if (std::chrono::steady_clock::now() >= give_up) {
            return false;
        }
        std::this_thread::sleep_for(10ms);
    }
    return true;
}

// Stops the check program that started the listed hook, releases the hook, keeps the program
// stopped until `stopped_for` has passed and continues it; the program is continued and the hook
// released on every way out, so that no failure here leaves either waiting.
class StoppedWhileHookRuns {
  public:
    StoppedWhileHookRuns(const FaultProcesses& processes, std::filesystem::path release,
                         std::chrono::milliseconds stopped_for)
        : thread_([this, &processes, release = std::move(release), stopped_for] {
              run(processes, release, stopped_for);
          }) {}
    ~StoppedWhileHookRuns() { finish(); }
    StoppedWhileHookRuns(const StoppedWhileHookRuns&) = delete;
    StoppedWhileHookRuns& operator=(const StoppedWhileHookRuns&) = delete;

    // Waits until the program has been continued.
    void finish() {
        if (thread_.joinable()) {
            thread_.join();
        }
    }

    // After finish(): whether the hook ended while the program was stopped, and if not, why.
    bool hook_ended_while_stopped() const { return hook_ended_while_stopped_; }
    const std::string& trouble() const { return trouble_; }

  private:
    void run(const FaultProcesses& processes, const std::filesystem::path& release,
             std::chrono::milliseconds stopped_for) {
        const auto release_hook = [&] { std::ofstream(release) << "go\n"; };
        if (!within_bound([&] { return !processes.listed().empty(); })) {
            trouble_ = "the hook never started";
            release_hook();
            return;
        }
        const FaultProcess hook = processes.listed().front();
        const std::optional<StatFields> fields = stat_fields(hook.pid);
        if (!fields || ::kill(static_cast<pid_t>(fields->parent), SIGSTOP) != 0) {
            trouble_ = "cannot stop the hook's parent";
            release_hook();
            return;
        }
        const pid_t program = static_cast<pid_t>(fields->parent);
        const auto stopped = std::chrono::steady_clock::now();
        const bool is_stopped = within_bound([&] {
            const std::optional<StatFields> now = stat_fields(program);
            return now && now->state == 'T';
        });
        release_hook();
        const bool hook_ended = within_bound([&] { return !fault_process_alive(hook); });
        std::this_thread::sleep_until(stopped + stopped_for);
        hook_ended_while_stopped_ = is_stopped && hook_ended;
        if (!is_stopped) {
            trouble_ = "the check program was never seen stopped";
        } else if (!hook_ended) {
            trouble_ = "the released hook did not end";
        }
        ::kill(program, SIGCONT);
    }

    bool hook_ended_while_stopped_ = false;
    std::string trouble_;
    std::thread thread_;  // last, so that it starts once the members it writes are there
};

// The check program stopped (SIGSTOP, Ctrl-Z, a debugger) while a hook runs, and continued only
// well past the run's limit: the hook ended on time, long before the program looked again. A hook
// whose output was at its end passes; one whose output a process it started still held is killed
// with a message that claims no more about the hook's exit than was seen.
struct StoppedProgram {
    std::string_view fault;
    std::string_view stop_message;  // empty: the case passes; "{seconds}" as in BoundedRun
};

class StoppedPrograms : public testing::TestWithParam<StoppedProgram> {};

TEST_P(StoppedPrograms, JudgeTheHookByWhatItDidInTime) {
    const StoppedProgram& row = GetParam();
    // The limit lies far past the hook's start, so that the hook is still waiting for its
    // release when the program is stopped; the program stays stopped past the limit.
    constexpr std::string_view kLimit = "--hook_timeout=10";
    constexpr std::chrono::milliseconds kStoppedFor = 12s;
    const FaultProcesses processes;
    const std::filesystem::path temp = processes.folder() / "tmp";
    const std::filesystem::path release = processes.folder() / "release";
    StoppedWhileHookRuns stop(processes, release, kStoppedFor);
    const ProgramRun run =
        run_check_program(kFaultyCheckProgram, {filter_for(kNoMessages), std::string(kLimit)},
                          with_temp_in(temp, {{"HOOK_FAULT", std::string(row.fault)},
                                              processes.variable(),
                                              {"HOOK_FAULT_RELEASE", release.string()}}));
    stop.finish();
    ASSERT_TRUE(stop.hook_ended_while_stopped()) << stop.trouble();
    if (row.stop_message.empty()) {
        EXPECT_EQ(run.exit_code, 0) << run.output;
        EXPECT_TRUE(kit::contains(run.output, ok_line(kNoMessages))) << run.output;
    } else {
        expect_stopped(run, kNoMessages, with_seconds_of(run.output, row.stop_message), 1);
        EXPECT_GE(killed_after_seconds(run.output),
                  std::chrono::duration<double>(kStoppedFor).count())
            << run.output;
    }
    EXPECT_EQ(processes.alive_after(kKillGrace), std::vector<FaultProcess>{});
    EXPECT_TRUE(is_empty_folder(temp)) << "a sandbox home was left behind";
}

const StoppedProgram kStoppedPrograms[] = {
    {"check-exit-on-release", ""},
    {"check-exit-on-release,check-linger",
     "failed to wait on hook-check: the hook exited with code 0 within {seconds} s, but a process "
     "it started still kept its output open after the 10 s limit; " KILLED_HOLDER_TEXT},
};

INSTANTIATE_TEST_SUITE_P(Stopped, StoppedPrograms, testing::ValuesIn(kStoppedPrograms),
                         [](const auto& info) { return row_name(info.param.fault, kNoMessages); });

}  // namespace
