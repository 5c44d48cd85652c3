// Cases run at once: what GoogleTest's options still do, the times shown, and when the cases
// run one after the other instead.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "kit/core/stop.hpp"
#include "kit/files/path_text.hpp"
#include "kit/sandbox/sandbox_home.hpp"
#include "kit/text/utf8.hpp"
#include "scenarios/hook_chain.hpp"
#include "tests/faults/check_program.hpp"
#include "tests/faults/fault_processes.hpp"

namespace {

namespace fs = std::filesystem;
using namespace faults_test;
using faults_test::FaultProcesses;
using Args = std::vector<std::string>;

// hook-idle hangs: the three cases that run it each take the whole --hook_timeout.
constexpr std::string_view kIdleHang = "idle-hang";
constexpr std::string_view kIdleStartsLate = "idle-start-late,idle-hang";
constexpr std::string_view kCacheFault = "check-cache-deleted";
constexpr std::string_view kCacheCase = "session_cache_populated_on_lookup";
const std::vector<std::string_view> kIdleCases = {"full_hook_chain_deliver_check_idle",
                                                  "hook_idle_leaves_messages_for_poll",
                                                  "hook_idle_sets_idle_ready"};

// A folder of this test's own, removed with everything in it.
class ScratchFolder {
  public:
    ScratchFolder() {
        try {
            home_ = kit::create_sandbox_home();
        } catch (const kit::CaseStop& stop) {
            ADD_FAILURE() << stop.message;
        }
    }
    fs::path path() const { return home_.path(); }

  private:
    kit::SandboxHome home_;
};

// The number in "(N ms)" after `line` in `output`, or -1.
long shown_ms(const std::string& output, const std::string& line) {
    const std::size_t at = output.find(line);
    if (at == std::string::npos) {
        return -1;
    }
    return std::strtol(output.c_str() + at + line.size(), nullptr, 10);
}

std::string read_text(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

struct GTestOption {
    const char* name;
    Args args;
    std::string_view fault;
    int exit_code;
    std::vector<std::string> shows;
    std::vector<std::string> hides;
};

class GTestOptions : public testing::TestWithParam<GTestOption> {};

TEST_P(GTestOptions, KeepWorkingWithCasesAtOnce) {
    const GTestOption& row = GetParam();
    Args args = row.args;
    args.push_back("--jobs=4");
    const ProgramRun run =
        run_check_program(kFaultyCheckProgram, args, {{"HOOK_FAULT", std::string(row.fault)}});
    EXPECT_EQ(run.exit_code, row.exit_code) << run.output;
    for (const std::string& text : row.shows) {
        EXPECT_TRUE(kit::contains(run.output, text)) << text << "\nmissing in\n" << run.output;
    }
    for (const std::string& text : row.hides) {
        EXPECT_FALSE(kit::contains(run.output, text)) << text << "\nfound in\n" << run.output;
    }
}

const std::string kIdleSet = "hook_chain.hook_idle_sets_idle_ready";

INSTANTIATE_TEST_SUITE_P(
    Runner, GTestOptions,
    testing::Values(
        GTestOption{"Repeat",
                    {"--gtest_repeat=2"},
                    "",
                    0,
                    {"Repeating all tests (iteration 2)", "[  PASSED  ] 7 tests."},
                    {}},
        GTestOption{"PrintTimeOff",
                    {"--gtest_print_time=0"},
                    "",
                    0,
                    {"[       OK ] " + kIdleSet + "\n"},
                    {"[       OK ] " + kIdleSet + " ("}},
        GTestOption{"Brief",
                    {"--gtest_brief=1"},
                    kCacheFault,
                    101,
                    {failed_line(kCacheCase)},
                    {"[       OK ]", "[ RUN      ]"}},
        GTestOption{"ColorYes",
                    {"--gtest_color=yes"},
                    kCacheFault,
                    101,
                    {"\033[0;32m[       OK ] \033[m" + kIdleSet + " (",
                     "\033[0;31m[  FAILED  ] \033[mhook_chain." + std::string(kCacheCase) + " ("},
                    {}},
        GTestOption{
            "ColorNo", {"--gtest_color=no"}, "", 0, {"[       OK ] " + kIdleSet + " ("}, {"\033["}},
        GTestOption{"Filter",
                    {"--gtest_filter=hook_chain.hook_idle_*"},
                    "",
                    0,
                    {"[  PASSED  ] 2 tests.", "[       OK ] " + kIdleSet},
                    {"hook_chain.hook_check"}},
        GTestOption{"Shuffle",
                    {"--gtest_shuffle", "--gtest_random_seed=7"},
                    "",
                    0,
                    {"Randomizing tests' orders with a seed of 7", "[  PASSED  ] 7 tests."},
                    {}}),
    [](const auto& info) { return std::string(info.param.name); });

// The XML report lists every case with its own duration besides GoogleTest's time.
TEST(Runner, XmlReportHoldsEveryCaseWithItsDuration) {
    const ScratchFolder scratch;
    const fs::path report = scratch.path() / "report.xml";
    const ProgramRun run = run_check_program(
        kFaultyCheckProgram, {"--gtest_output=xml:" + kit::path_to_utf8(report)}, {});
    EXPECT_EQ(run.exit_code, 0) << run.output;
    const std::string xml = read_text(report);
    for (const kit::CaseEntry& entry : scenarios::hook_chain_cases) {
        const std::size_t at = xml.find("<testcase name=\"" + std::string(entry.name) + "\"");
        ASSERT_NE(at, std::string::npos) << entry.name << " missing in\n" << xml;
        const std::size_t end = xml.find("</testcase>", at);
        EXPECT_TRUE(kit::contains(xml.substr(at, end - at), "case_duration_ms")) << xml;
    }
}

// A case that finished while another case's test was waiting still shows its own time, not
// how long its test waited: the hanging cases each show at least the whole timeout.
TEST(Runner, EachCaseShowsItsOwnDuration) {
    const ProgramRun run = run_check_program(kFaultyCheckProgram, {"--hook_timeout=1", "--jobs=7"},
                                             {{"HOOK_FAULT", std::string(kIdleHang)}});
    EXPECT_EQ(run.exit_code, 101) << run.output;
    for (std::string_view name : kIdleCases) {
        EXPECT_GE(shown_ms(run.output, failed_line(name)), 1000) << name << " in\n" << run.output;
    }
}

struct Schedule {
    const char* name;
    Args args;
    bool at_once;  // the three hanging cases run together, else one after the other
    std::string_view fault = kIdleHang;
};

class Schedules : public testing::TestWithParam<Schedule> {};

// The three hanging hook-idle runs end only when the watcher kills them, so that no limit decides
// what overlaps: run at once, all three have listed themselves and are alive together before any
// is killed; one after the other, each is killed while it runs alone. The run's limit only ends a
// hook that the watcher never kills.
constexpr std::string_view kScheduleLimit = "--hook_timeout=30";
// How long the watcher leaves a hook alive when the cases run one after the other: room for a
// second hook, wrongly started beside it, to list itself. A right schedule shows one hook at a
// time however long this is.
constexpr std::chrono::milliseconds kAloneFor{500};

// The most hanging hooks alive at one moment while `run` runs, as the hooks listed themselves.
template <class Run>
std::size_t most_hangs_alive_while(const FaultProcesses& processes, bool at_once, Run run) {
    using Clock = std::chrono::steady_clock;
    std::atomic<bool> done{false};
    std::size_t most = 0;
    std::thread watcher([&] {
        std::vector<std::pair<FaultProcess, Clock::time_point>> seen;
        while (!done.load()) {
            const std::vector<FaultProcess> listed = processes.listed();
            const auto now = Clock::now();
            std::size_t alive = 0;
            for (const FaultProcess& process : listed) {
                if (std::none_of(seen.begin(), seen.end(),
                                 [&](const auto& entry) { return entry.first == process; })) {
                    seen.emplace_back(process, now);
                }
                alive += fault_process_alive(process) ? 1 : 0;
            }
            most = std::max(most, alive);
            for (const auto& [process, since] : seen) {
                if (at_once ? listed.size() >= kIdleCases.size() : now - since >= kAloneFor) {
                    kill_fault_process(process);
                }
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    });
    run();
    done.store(true);
    watcher.join();
    return most;
}

TEST_P(Schedules, RunTheHangingCasesAtOnceOrOneAfterTheOther) {
    const Schedule& row = GetParam();
    Args args = row.args;
    args.emplace_back(kScheduleLimit);
    const FaultProcesses processes;
    ProgramRun run;
    const std::size_t most = most_hangs_alive_while(processes, row.at_once, [&] {
        run = run_check_program(kFaultyCheckProgram, args,
                                {{"HOOK_FAULT", std::string(row.fault)}, processes.variable()});
    });
    EXPECT_EQ(run.exit_code, 101) << run.output;
    EXPECT_EQ(processes.listed().size(), kIdleCases.size()) << "hanging hooks that ran\n"
                                                            << run.output;
    EXPECT_EQ(most, row.at_once ? kIdleCases.size() : 1u) << run.output;
}

INSTANTIATE_TEST_SUITE_P(
    Runner, Schedules,
    testing::Values(Schedule{"SevenJobs", {"--jobs=7"}, true},
                    Schedule{"OneJob", {"--jobs=1"}, false},
                    Schedule{"Shuffle", {"--jobs=7", "--gtest_shuffle"}, false},
                    // Hooks that get going late, as under load.
                    Schedule{"SevenJobsStartingLate", {"--jobs=7"}, true, kIdleStartsLate},
                    Schedule{"OneJobStartingLate", {"--jobs=1"}, false, kIdleStartsLate}),
    [](const auto& info) { return std::string(info.param.name); });

// --gtest_fail_fast skips the cases after the first failure, so their hooks never run: the
// hanging hook-idle of the first case is the only one that may start (on a loaded machine under
// Wine even that one may not get to start within the timeout).
TEST(Runner, FailFastRunsNoCaseAfterTheFirstFailure) {
    const FaultProcesses processes;
    const ProgramRun run = run_check_program(
        kFaultyCheckProgram, {"--jobs=7", "--gtest_fail_fast", "--hook_timeout=3"},
        {{"HOOK_FAULT", std::string(kIdleHang)}, processes.variable()});
    EXPECT_EQ(run.exit_code, 101) << run.output;
    EXPECT_TRUE(kit::contains(run.output, failed_line(kIdleCases[0]))) << run.output;
    EXPECT_TRUE(kit::contains(run.output, "[  SKIPPED ] hook_chain.hook_idle_sets_idle_ready"))
        << run.output;
    EXPECT_LE(processes.listed().size(), 1u) << run.output;
}

}  // namespace

namespace {

// However its threads interleave, the program ends once its cases have: run after run, one case
// at a time and with the default jobs, with its report on a pipe. A pass takes well under a
// second, under Wine too; a run still going after the bound hung after its cases.
class ProgramEnd : public testing::TestWithParam<const char*> {};

TEST_P(ProgramEnd, EveryRunEndsAfterItsCases) {
    constexpr int kRuns = 50;
    constexpr std::chrono::seconds kBound{30};
    std::vector<std::string> args;
    if (std::string_view(GetParam()) != "") {
        args.emplace_back(GetParam());
    }
    for (int run = 1; run <= kRuns; ++run) {
        kit::ChildProcess child;
        ASSERT_FALSE(child.start({faults_test::kFaultyCheckProgram, args, {{"HOOK_FAULT", ""}}}));
        child.close_input();
        kit::ChildOutput output;
        ASSERT_FALSE(child.collect(output, {.deadline = kBound}));
        ASSERT_EQ(output.end, kit::CollectEnd::finished)
            << "run " << run << " of " << kRuns << " did not end within " << kBound.count()
            << " s; it printed:\n"
            << output.out << output.err;
        ASSERT_EQ(output.exit_code, 0) << "run " << run << ":\n" << output.out << output.err;
    }
}

INSTANTIATE_TEST_SUITE_P(Jobs, ProgramEnd, testing::Values("--jobs=1", ""),
                         [](const testing::TestParamInfo<const char*>& info) {
                             return std::string(info.param).empty() ? "DefaultJobs" : "OneJob";
                         });

}  // namespace
