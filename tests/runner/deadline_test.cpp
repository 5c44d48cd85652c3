// Runs that do not finish by themselves, in this process: the fault hook hangs or leaves a
// process behind, and each run ends at its limits with its tree killed, or is left alone.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "kit/files/path_text.hpp"
#include "kit/invocation/hook_run.hpp"
#include "kit/perch/perch.hpp"
#include "kit/process/child_process.hpp"
#include "kit/runner/case_pool.hpp"
#include "kit/runner/cases_in_flight.hpp"
#include "kit/runner/interrupt_watch.hpp"
#include "kit/runner/run_case.hpp"
#include "kit/runner/slow_run_notice.hpp"
#include "kit/sandbox/sandbox_home.hpp"
#include "kit/text/utf8.hpp"
#include "tests/faults/fault_processes.hpp"
#include "tests/faults/killed_tree_text.hpp"
#include "tests/faults/slow_run_line.hpp"
#include "tests/faults/temp_folder.hpp"

namespace {

using namespace std::chrono_literals;
using faults_test::FaultProcesses;

const std::filesystem::path kFaultHook = FAULT_HOOK_PATH;

// Room for a busy machine between a limit and the moment the run has ended: under Wine on a loaded
// machine a single process start has taken over a second, and a run of the fault hook starts two.
constexpr std::chrono::milliseconds kSlack = 10s;
// How long a killed process may take to be gone.
constexpr std::chrono::milliseconds kKillGrace = 5s;
// How long a test waits for a fault hook to report something it does: far above any load, and
// only a broken hook takes it all.
constexpr std::chrono::milliseconds kEventBound = 60s;
// Limits that a hanging hook is meant to reach. Each lies far past the moment the hook has
// started and listed itself, and the one for a hook that exits and leaves a process holding its
// output lies far past the hook's exit (after the stand-in's run and the process's start), so
// that load cannot turn one ending into another.
constexpr std::chrono::milliseconds kHangLimit = 10s;
constexpr std::chrono::milliseconds kHeldOpenLimit = 20s;

// Sets a variable on this process while the test runs; the runs inherit it. Safe because no other
// thread starts a child meanwhile.
class ScopedVariable {
  public:
    ScopedVariable(const std::string& name, const std::string& value) : name_(name) {
#ifdef _WIN32
        _putenv_s(name_.c_str(), value.c_str());
#else
        setenv(name_.c_str(), value.c_str(), 1);
#endif
    }
    ~ScopedVariable() {
#ifdef _WIN32
        _putenv_s(name_.c_str(), "");
#else
        unsetenv(name_.c_str());
#endif
    }
    ScopedVariable(const ScopedVariable&) = delete;
    ScopedVariable& operator=(const ScopedVariable&) = delete;

  private:
    std::string name_;
};

// The fault hook's hook-idle hangs, its processes are listed in `processes`, and the runs'
// temporary directories lie in a folder of `processes`, so that what a run leaves there is seen.
class IdleHangs {
  public:
    explicit IdleHangs(const FaultProcesses& processes)
        : temp_(created(processes.folder() / "tmp")),
          fault_("HOOK_FAULT", "idle-hang"),
          pids_(processes.variable().name, processes.variable().value),
          tmpdir_("TMPDIR", kit::path_to_utf8(temp_)),  // POSIX
          tmp_("TMP", kit::path_to_utf8(temp_)),        // Windows
          temp_variable_("TEMP", kit::path_to_utf8(temp_)) {}

    const std::filesystem::path& temp() const { return temp_; }

  private:
    static std::filesystem::path created(const std::filesystem::path& folder) {
        std::filesystem::create_directory(folder);
        return folder;
    }

    std::filesystem::path temp_;
    ScopedVariable fault_;
    ScopedVariable pids_;
    ScopedVariable tmpdir_;
    ScopedVariable tmp_;
    ScopedVariable temp_variable_;
};

enum class Run { hook_check, hook_idle, deliver };

// One run of the fault hook in a home with one agent, as the cases make it.
void run_once(Run run) {
    const kit::SandboxHome home = kit::create_sandbox_home(kFaultHook);
    kit::create_perch(home.path(), "deadline-agent", "test-session-deadline");
    const kit::HookExecutable hook(kFaultHook);
    switch (run) {
        case Run::hook_check:
            hook.run_hook_check(home.path(), "test-session-deadline");
            break;
        case Run::hook_idle:
            hook.run_hook_idle(home.path(), "test-session-deadline");
            break;
        case Run::deliver:
            hook.run_deliver(home.path(), "deadline-agent", "test-sender", "message\n");
            break;
    }
}

struct KilledRun {
    const char* name;
    const char* fault;
    Run run;
    kit::RunLimits limits;
    std::chrono::milliseconds ends_after;  // the limit that ends the run
    std::string_view stop_prefix;          // the run's collect-failure message and ": "
    std::string_view why;                  // the description of the kill
    std::optional<std::int32_t> exit_code;
};

void PrintTo(const KilledRun& row, std::ostream* os) {
    *os << row.name;
}

// The time of the hook's exit in it varies; the test compares the text around it.
constexpr std::string_view kHeldOpenBefore = "the hook exited with code 0 after ";
constexpr std::string_view kHeldOpenAfter =
    " s, but a process it started kept its output open until the 20 s limit; " KILLED_HOLDER_TEXT;
constexpr std::string_view kHeldOpen = "(held open)";

// `why` as the row expects it: for kHeldOpen the text around the time of the exit, which must
// read as a number of seconds (two decimals) below the limit.
bool is_expected_reason(std::string_view why, std::string_view expected) {
    if (expected != kHeldOpen) {
        return why == expected;
    }
    if (!why.starts_with(kHeldOpenBefore) || !why.ends_with(kHeldOpenAfter)) {
        return false;
    }
    const std::string seconds(why.substr(
        kHeldOpenBefore.size(), why.size() - kHeldOpenBefore.size() - kHeldOpenAfter.size()));
    const std::size_t point = seconds.find('.');
    if (point == 0 || point == std::string::npos || point + 3 != seconds.size() ||
        seconds.find_first_not_of("0123456789.") != std::string::npos) {
        return false;
    }
    return std::stod(seconds) < std::chrono::duration<double>(kHeldOpenLimit).count();
}

class KilledRuns : public testing::TestWithParam<KilledRun> {};

TEST_P(KilledRuns, StopTheCaseAtTheLimitWithNothingLeftRunning) {
    const KilledRun& row = GetParam();
    const FaultProcesses processes;
    const ScopedVariable fault("HOOK_FAULT", row.fault);
    const ScopedVariable pids(processes.variable().name, processes.variable().value);

    const kit::CaseRecord outcome = kit::run_case([&] { run_once(row.run); }, row.limits);

    ASSERT_FALSE(outcome.passed());
    EXPECT_TRUE(outcome.stop_message.starts_with(row.stop_prefix)) << outcome.stop_message;
    EXPECT_TRUE(is_expected_reason(
        std::string_view(outcome.stop_message).substr(row.stop_prefix.size()), row.why))
        << outcome.stop_message;
    ASSERT_EQ(outcome.runs.size(), 1u);
    const kit::RunRecord& record = outcome.runs.front().record;
    EXPECT_TRUE(is_expected_reason(record.killed, row.why)) << record.killed;
    EXPECT_EQ(record.exit_code, row.exit_code);
    EXPECT_GE(record.elapsed, row.ends_after);
    EXPECT_LT(record.elapsed, row.ends_after + kSlack);
    EXPECT_TRUE(kit::contains(kit::case_details(outcome), "\n  killed after "))
        << kit::case_details(outcome);
    EXPECT_FALSE(processes.listed().empty()) << "the fault started no process";
    EXPECT_EQ(processes.alive_after(kKillGrace), std::vector<faults_test::FaultProcess>{});
}

INSTANTIATE_TEST_SUITE_P(Faults, KilledRuns,
                         testing::Values(KilledRun{"check_hang",
                                                   "check-hang",
                                                   Run::hook_check,
                                                   {.deadline = kHangLimit},
                                                   kHangLimit,
                                                   "failed to wait on hook-check: ",
                                                   "no exit within 10 s; " KILLED_TREE_TEXT,
                                                   std::nullopt},
                                         KilledRun{"idle_hang",
                                                   "idle-hang",
                                                   Run::hook_idle,
                                                   {.deadline = kHangLimit},
                                                   kHangLimit,
                                                   "failed to wait on hook-idle: ",
                                                   "no exit within 10 s; " KILLED_TREE_TEXT,
                                                   std::nullopt},
                                         KilledRun{"deliver_hang_part_seconds",
                                                   "deliver-hang",
                                                   Run::deliver,
                                                   {.deadline = kHangLimit + 500ms},
                                                   kHangLimit + 500ms,
                                                   "deliver failed: ",
                                                   "no exit within 10500 ms; " KILLED_TREE_TEXT,
                                                   std::nullopt},
                                         // The hook exits; the process it started, which runs by
                                         // then, holds the output until the limit.
                                         KilledRun{"check_linger",
                                                   "check-linger",
                                                   Run::hook_check,
                                                   {.deadline = kHeldOpenLimit},
                                                   kHeldOpenLimit,
                                                   "failed to wait on hook-check: ",
                                                   kHeldOpen,
                                                   0},
                                         // The same with a hook that gets going late, as under
                                         // load.
                                         KilledRun{"idle_hang_started_late",
                                                   "idle-start-late,idle-hang",
                                                   Run::hook_idle,
                                                   {.deadline = kHangLimit},
                                                   kHangLimit,
                                                   "failed to wait on hook-idle: ",
                                                   "no exit within 10 s; " KILLED_TREE_TEXT,
                                                   std::nullopt},
                                         KilledRun{"check_linger_started_late",
                                                   "check-start-late,check-linger",
                                                   Run::hook_check,
                                                   {.deadline = kHeldOpenLimit},
                                                   kHeldOpenLimit,
                                                   "failed to wait on hook-check: ",
                                                   kHeldOpen,
                                                   0}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(FinishedRun, LeavesADetachedProcessAlone) {
    const FaultProcesses processes;
    const ScopedVariable fault("HOOK_FAULT", "check-detach");
    const ScopedVariable pids(processes.variable().name, processes.variable().value);

    // The sleeper outlives this limit: a run that waited for it would be killed at the limit.
    const kit::CaseRecord outcome =
        kit::run_case([] { run_once(Run::hook_check); }, kit::RunLimits{.deadline = kEventBound});

    EXPECT_TRUE(outcome.passed()) << outcome.stop_message << "\n" << kit::case_details(outcome);
    ASSERT_EQ(outcome.runs.size(), 1u);
    EXPECT_EQ(outcome.runs.front().record.killed, "");
    const std::vector<faults_test::FaultProcess> listed = processes.listed();
    ASSERT_EQ(listed.size(), 2u) << "the fault hook and its detached sleeper";
    // Alive after the run: the run neither killed it nor waited for its end.
    EXPECT_TRUE(faults_test::fault_process_alive(listed[1])) << "the detached sleeper was killed";
}

// Waits until the fault hook has listed `count` processes.
bool listed_within(const FaultProcesses& processes, std::size_t count,
                   std::chrono::milliseconds limit) {
    const auto give_up = std::chrono::steady_clock::now() + limit;
    while (processes.listed().size() < count) {
        if (std::chrono::steady_clock::now() >= give_up) {
            return false;
        }
        std::this_thread::sleep_for(20ms);
    }
    return true;
}

kit::ChildSpec hanging_fault_hook(const FaultProcesses& processes) {
    return {kFaultHook, {"hook-check"}, {{"HOOK_FAULT", "check-hang"}, processes.variable()}};
}

// A collect that starts only after the deadline has passed, as one does whose process did not
// run for a while (stopped, suspended): the run is judged by what had happened by then. A hook
// that had exited with its output at an end finishes; one whose output a process it started still
// holds, or one still running, is killed.
struct LateCollect {
    const char* name;
    const char* fault;
    bool exits;  // the hook is released, and has exited before the collect starts
    kit::CollectEnd end;
};

void PrintTo(const LateCollect& row, std::ostream* os) {
    *os << row.name;
}

class LateCollects : public testing::TestWithParam<LateCollect> {};

TEST_P(LateCollects, JudgeTheRunByWhatHadHappened) {
    const LateCollect& row = GetParam();
    const FaultProcesses processes;
    const std::filesystem::path release = processes.folder() / "release";
    constexpr std::chrono::milliseconds kDeadline = 1s;
    kit::ChildProcess child;
    ASSERT_FALSE(child.start({kFaultHook,
                              {"hook-check"},
                              {{"HOOK_FAULT", row.fault},
                               processes.variable(),
                               {"HOOK_FAULT_RELEASE", kit::path_to_utf8(release)}}}));
    // The child's clock started before start() returned.
    const auto deadline_passed = std::chrono::steady_clock::now() + kDeadline;
    child.close_input();
    ASSERT_TRUE(listed_within(processes, 1, kEventBound)) << "the hook did not start";
    const faults_test::FaultProcess hook = processes.listed().front();
    if (row.exits) {
        std::ofstream(release) << "go\n";
        const auto give_up = std::chrono::steady_clock::now() + kEventBound;
        while (faults_test::fault_process_alive(hook) &&
               std::chrono::steady_clock::now() < give_up) {
            std::this_thread::sleep_for(10ms);
        }
        ASSERT_FALSE(faults_test::fault_process_alive(hook)) << "the released hook did not end";
    }
    std::this_thread::sleep_until(deadline_passed);

    kit::ChildOutput output;
    ASSERT_FALSE(child.collect(output, {.deadline = kDeadline}));
    EXPECT_EQ(output.end, row.end);
    if (row.exits) {
        EXPECT_EQ(output.exit_code, 0);
        EXPECT_EQ(output.err, "fault_hook: released\n");
        EXPECT_TRUE(output.exit_seen_past_deadline);
    } else {
        EXPECT_NE(output.exit_code, 0);
    }
    EXPECT_EQ(processes.alive_after(kKillGrace), std::vector<faults_test::FaultProcess>{});
}

INSTANTIATE_TEST_SUITE_P(
    Faults, LateCollects,
    testing::Values(LateCollect{"exited", "check-exit-on-release", true, kit::CollectEnd::finished},
                    LateCollect{"exited_output_held", "check-exit-on-release,check-linger", true,
                                kit::CollectEnd::output_held_open},
                    LateCollect{"still_running", "check-hang", false,
                                kit::CollectEnd::deadline_passed}),
    [](const auto& info) { return std::string(info.param.name); });

// A run that lets go of its child, as a stopped case does, kills nothing; the tree can still be
// killed afterwards, as an interrupted runner does.
TEST(TreeKiller, OutlivesTheChildProcessThatLetGo) {
    const FaultProcesses processes;
    std::function<void()> kill_tree;
    {
        kit::ChildProcess child;
        ASSERT_FALSE(child.start(hanging_fault_hook(processes)));
        kill_tree = child.tree_killer();
        child.close_input();
        ASSERT_TRUE(listed_within(processes, 1, kEventBound));
    }
    std::this_thread::sleep_for(300ms);
    const std::vector<faults_test::FaultProcess> listed = processes.listed();
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_TRUE(faults_test::fault_process_alive(listed[0])) << "letting go killed the child";
    kill_tree();
    EXPECT_EQ(processes.alive_after(kKillGrace), std::vector<faults_test::FaultProcess>{});
}

// A listed process is known by its id and its start time: the same id with another start time,
// as a later process that was given the id has it, is neither alive nor killed. Several tests at
// once start fault hooks, and Wine gives ids out again after a few hundred processes.
TEST(FaultProcessList, TakesNoLaterProcessWithTheSameIdForTheListedOne) {
    const FaultProcesses processes;
    kit::ChildProcess child;
    ASSERT_FALSE(child.start(hanging_fault_hook(processes)));
    child.close_input();
    ASSERT_TRUE(listed_within(processes, 1, kEventBound));
    const faults_test::FaultProcess listed = processes.listed().front();
    const faults_test::FaultProcess later{listed.pid, listed.start + 1};

    EXPECT_TRUE(faults_test::fault_process_alive(listed));
    EXPECT_FALSE(faults_test::fault_process_alive(later));
    faults_test::kill_fault_process(later);
    std::this_thread::sleep_for(300ms);
    EXPECT_TRUE(faults_test::fault_process_alive(listed)) << "a kill by id alone reached it";

    faults_test::kill_fault_process(listed);
    kit::ChildOutput output;
    EXPECT_FALSE(child.collect(output));
    EXPECT_NE(output.exit_code, 0);
    EXPECT_EQ(processes.alive_after(kKillGrace), std::vector<faults_test::FaultProcess>{});
}

// Another thread kills the tree of a run that waits without limits, as an interrupted runner
// does; the run then ends as the child did.
TEST(TreeKiller, EndsACollectOnAnotherThread) {
    const FaultProcesses processes;
    kit::ChildProcess child;
    ASSERT_FALSE(child.start(hanging_fault_hook(processes)));
    child.close_input();
    std::chrono::steady_clock::time_point killed;
    std::thread killer([&processes, &killed, kill_tree = child.tree_killer()] {
        listed_within(processes, 1, kEventBound);
        killed = std::chrono::steady_clock::now();
        kill_tree();
    });
    kit::ChildOutput output;
    const std::error_code error = child.collect(output);
    const auto ended = std::chrono::steady_clock::now();
    killer.join();
    EXPECT_FALSE(error) << error.message();
    EXPECT_EQ(output.end, kit::CollectEnd::finished);
    EXPECT_LT(ended - killed, kSlack) << "the collect did not end after the kill";
    EXPECT_NE(output.exit_code, 0);
    EXPECT_EQ(processes.alive_after(kKillGrace), std::vector<faults_test::FaultProcess>{});
}

// A case that comes after an interruption is not started and ends at once, as interrupted: the
// program is ending, and the case would only leave a home behind.
TEST(Interrupt, RefusesACaseThatComesAfterIt) {
    kit::CasesInFlight in_flight;
    in_flight.interrupt("SIGTERM");
    bool started = false;
    const kit::CaseRecord outcome = kit::run_case([&] { started = true; }, {}, in_flight, "late");
    EXPECT_FALSE(started);
    EXPECT_FALSE(outcome.passed());
    EXPECT_EQ(outcome.stop_message, "interrupted by SIGTERM; the case was not started");
    EXPECT_TRUE(outcome.runs.empty());
}

// What an interruption does to the cases in flight, without the signal or console event that
// starts it: Wine cannot send a console event to a process group, so this is what proves the
// Windows side of it. Three cases hang at once; the interrupt kills their runs and removes their
// homes, and the cases end soon after.
TEST(Interrupt, KillsTheRunsInFlightAndRemovesTheirHomes) {
    const FaultProcesses processes;
    const IdleHangs hangs(processes);

    static constexpr kit::CaseEntry kHangs[] = {
        {"first", [] { run_once(Run::hook_idle); }},
        {"second", [] { run_once(Run::hook_idle); }},
        {"third", [] { run_once(Run::hook_idle); }},
    };
    kit::CasesInFlight in_flight;
    kit::CasePool pool(kHangs, 3, kit::RunLimits{.deadline = std::nullopt}, in_flight);
    ASSERT_TRUE(listed_within(processes, 3, kEventBound)) << "the three hooks did not start";

    in_flight.interrupt("SIGINT");
    // The cases end at once; the bound is for a busy machine, far below the hour the hooks hang.
    EXPECT_TRUE(in_flight.ended_within(10s)) << "a case did not end after its runs were killed";
    for (std::size_t i = 0; i < std::size(kHangs); ++i) {
        // The run returns as the killed child ended, and stops the case as interrupted.
        const kit::CaseRecord outcome = pool.take(i);
        ASSERT_EQ(outcome.runs.size(), 1u) << kHangs[i].name;
        EXPECT_NE(outcome.runs.front().record.exit_code, std::optional<std::int32_t>(0))
            << kHangs[i].name;
        // Stopped as interrupted, not with a verdict on the killed hook.
        EXPECT_FALSE(outcome.passed()) << kHangs[i].name;
        EXPECT_EQ(outcome.stop_message, "interrupted by SIGINT; the hook's processes were killed")
            << kHangs[i].name;
    }
    EXPECT_EQ(processes.alive_after(kKillGrace), std::vector<faults_test::FaultProcess>{});
    EXPECT_EQ(faults_test::left_in(hangs.temp()), std::vector<std::string>{})
        << "left in the temporary directory";
}

// What a notice of slow runs writes, kept for the test to wait on.
class WrittenLines {
  public:
    void write(const std::string& lines) {
        {
            const std::lock_guard lock(mutex_);
            text_.append(lines);
        }
        written_.notify_all();
    }
    // The text written once anything was, within `limit`.
    std::string first_within(std::chrono::milliseconds limit) {
        std::unique_lock lock(mutex_);
        written_.wait_for(lock, limit, [this] { return !text_.empty(); });
        return text_;
    }

  private:
    std::mutex mutex_;
    std::condition_variable written_;
    std::string text_;
};

struct SlowRunRow {
    const char* name;
    std::optional<std::chrono::milliseconds> limit;
    std::string_view line_end;  // the notice's line after its seconds
};

void PrintTo(const SlowRunRow& row, std::ostream* os) {
    *os << row.name;
}

class SlowRunNotice : public testing::TestWithParam<SlowRunRow> {};

// In this process, as on Windows too: of two cases on a pool, the one whose hook-idle hangs is
// named with its case, its time and its limit, and the one that passed is not.
TEST_P(SlowRunNotice, NamesTheHangingRunWithItsCaseAndLimit) {
    const SlowRunRow& row = GetParam();
    const FaultProcesses processes;
    const IdleHangs hangs(processes);

    static constexpr kit::CaseEntry kOneHangs[] = {
        {"passes", [] { run_once(Run::hook_check); }},
        {"hangs", [] { run_once(Run::hook_idle); }},
    };
    WrittenLines written;
    kit::CasesInFlight in_flight;
    const kit::SlowRunNotice notice(in_flight, "suite",
                                    [&](const std::string& lines) { written.write(lines); });
    kit::CasePool pool(kOneHangs, 2, kit::RunLimits{.deadline = row.limit}, in_flight);
    const kit::CaseRecord passed = pool.take(0);
    EXPECT_TRUE(passed.passed()) << passed.stop_message;
    // Far above the notice's first round, and below the shortest limit of the table.
    const std::string text = written.first_within(40s);
    in_flight.interrupt("SIGINT");  // the hang has done its part
    EXPECT_FALSE(pool.take(1).passed());

    const std::optional<long> seconds = faults_test::seconds_between(
        text, "still running: suite.hangs, hook-idle for ", row.line_end);
    ASSERT_TRUE(seconds) << text;
    EXPECT_GE(*seconds, kit::kSlowRunNotice.count()) << text;
}

INSTANTIATE_TEST_SUITE_P(Limits, SlowRunNotice,
                         testing::Values(SlowRunRow{"Seconds", 50s, " s of 50 s\n"},
                                         SlowRunRow{"Milliseconds", 45500ms, " s of 45500 ms\n"},
                                         SlowRunRow{"None", std::nullopt, " s, no limit\n"}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
