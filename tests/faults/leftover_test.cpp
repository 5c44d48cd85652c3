// A whole run of the check program, passing or failing, leaves nothing in the temporary directory.
#include <gtest/gtest.h>

#include <filesystem>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#ifndef _WIN32
#include <unistd.h>
#endif

#include "kit/core/stop.hpp"
#include "kit/files/path_text.hpp"
#include "kit/sandbox/sandbox_home.hpp"
#include "scenarios/hook_chain.hpp"
#include "tests/faults/check_program.hpp"
#include "tests/faults/temp_folder.hpp"

namespace {

namespace fs = std::filesystem;
using namespace faults_test;

// Either verdict, 0 or 101: which cases meet the limit of a row depends on how they interleave.
constexpr int kEitherVerdict = -2;

struct WholeRun {
    std::string_view name;
    const fs::path* program;
    std::string_view fault = {};
    int exit_code;  // or kEitherVerdict
    // Runs the program as an ordinary user would: permission bits bind it (see as_ordinary_user).
    bool ordinary_user = false;
    // A line that each listing of a home in the report shows exactly once.
    std::string_view listed_once = {};
    // The program's limits, 0 for none: open descriptors, and processes and threads of its user.
    unsigned open_files = 0;
    unsigned processes = 0;
    int repeat = 1;  // --gtest_repeat
    // Every case of every round stops at its first run, which cannot be started.
    bool no_run_starts = false;
};

#ifndef _WIN32
// util-linux too.
constexpr const char* kPrlimit = "/usr/bin/prlimit";

// The program and arguments that run `program` under the limits of `row`. A limit on processes
// binds only a user other than root and counts all of that user's processes on the machine, so
// the program runs as a user id of this test's own (made of its process id, unique while it
// runs), keeping the rights to reach its files wherever the build is. False when this cannot be
// arranged.
bool under_limits(const WholeRun& row, fs::path& program, std::vector<std::string>& args) {
    std::vector<std::string> wrapper;
    if (row.processes != 0) {
        if (geteuid() != 0 || !fs::exists(kSetpriv)) {
            return false;
        }
        const std::string id = std::to_string(0x70000000u + static_cast<unsigned>(getpid()));
        wrapper = {kSetpriv,
                   "--reuid=" + id,
                   "--regid=" + id,
                   "--clear-groups",
                   "--inh-caps=+dac_override,+dac_read_search",
                   "--ambient-caps=+dac_override,+dac_read_search",
                   "--"};
    }
    if (!fs::exists(kPrlimit)) {
        return false;
    }
    wrapper.push_back(kPrlimit);
    if (row.open_files != 0) {
        wrapper.push_back("--nofile=" + std::to_string(row.open_files));
    }
    if (row.processes != 0) {
        wrapper.push_back("--nproc=" + std::to_string(row.processes));
    }
    wrapper.push_back("--");
    wrapper.push_back(program.string());
    args.insert(args.begin(), wrapper.begin() + 1, wrapper.end());
    program = wrapper.front();
    return true;
}
#endif

class Leftovers : public testing::TestWithParam<WholeRun> {};

// The child gets a temporary directory of its own, inside a sandbox home of this test, so that
// whatever it leaves there is its own.
TEST_P(Leftovers, NoneInTheTemporaryDirectory) {
    const WholeRun& row = GetParam();
    kit::SandboxHome parent;
    try {
        parent = kit::create_sandbox_home();
    } catch (const kit::CaseStop& stop) {
        FAIL() << stop.message;
    }
    const fs::path temp = parent.path() / "tmp";
    fs::create_directory(temp);
    const std::string temp_text = kit::path_to_utf8(temp);

    fs::path program = *row.program;
    // Every case on a thread of its own, however many the machine has.
    std::vector<std::string> args{
        "--jobs=" + std::to_string(std::size(scenarios::hook_chain_cases)),
        "--gtest_repeat=" + std::to_string(row.repeat)};
    if (row.ordinary_user && !as_ordinary_user(program, args)) {
        GTEST_SKIP() << "cannot run as a user whom permission bits bind";
    }
#if defined(__SANITIZE_ADDRESS__)
    if (row.open_files != 0) {
        // The sanitizers' runtime tests memory through a pipe of its own, which the limit
        // refuses, and then reports a fault that is not there.
        GTEST_SKIP() << "a limit on descriptors misleads the sanitizers' own checks";
    }
#endif
#ifndef _WIN32
    if ((row.open_files != 0 || row.processes != 0) && !under_limits(row, program, args)) {
        GTEST_SKIP() << "cannot run under a limit of a user id of this test's own";
    }
#endif
    std::vector<kit::EnvVar> env{{"HOOK_FAULT", std::string(row.fault)},
                                 {"TMPDIR", temp_text},  // POSIX
                                 {"TMP", temp_text},     // Windows
                                 {"TEMP", temp_text}};
    if (row.processes != 0) {
        // LeakSanitizer checks at the exit on a thread of its own, which the limit refuses.
        env.push_back({"ASAN_OPTIONS", "detect_leaks=0"});
    }
    const ProgramRun run = run_check_program(program, args, env);
    if (row.exit_code == kEitherVerdict) {
        EXPECT_TRUE(run.exit_code == 0 || run.exit_code == 101)
            << "exit code " << run.exit_code << "\n"
            << run.output;
    } else {
        EXPECT_EQ(run.exit_code, row.exit_code) << run.output;
    }
    // Each case has a verdict of its own in every round, whatever the others met.
    for (const kit::CaseEntry& entry : scenarios::hook_chain_cases) {
        EXPECT_EQ(occurrences(run.output, ok_line(entry.name)) +
                      occurrences(run.output, failed_line(entry.name)),
                  static_cast<std::size_t>(row.repeat))
            << entry.name << "\n"
            << run.output;
    }

    EXPECT_EQ(faults_test::left_in(temp), std::vector<std::string>{})
        << "left in the temporary directory";
    if (row.no_run_starts) {
        EXPECT_EQ(occurrences(run.output, "Failed\nfailed to spawn hook-") +
                      occurrences(run.output, "Failed\ndeliver failed: "),
                  std::size(scenarios::hook_chain_cases) * static_cast<std::size_t>(row.repeat))
            << run.output;
    }
    if (!row.listed_once.empty()) {
        const std::size_t listings = occurrences(run.output, "\nsandbox ");
        EXPECT_GT(listings, 0u) << run.output;
        EXPECT_EQ(occurrences(run.output, row.listed_once), listings) << run.output;
    }
}

const WholeRun kWholeRuns[] = {
    {"all_passing", &kFaultyCheckProgram, "", 0},
    {"hook_check_exits_1", &kFaultyCheckProgram, "check-exit-1", 101},
    {"hook_idle_exits_1", &kFaultyCheckProgram, "idle-exit-1", 101},
    {"spool_open_at_the_stop", &kFaultyCheckProgram, "check-rows-pending", 101},
    {"hook_missing", &kMissingHookCheckProgram, "", 101},
#ifndef _WIN32
    // A chain 5000 folders deep: its path is far past what the kernel takes whole.
    {"deep_chain", &kFaultyCheckProgram, "check-deep-chain", 0},
    {"deep_chain_listed", &kFaultyCheckProgram, "check-deep-chain,check-exit-1", 101},
    // Entries of mode 000, which their owner can neither list nor enter.
    {"mode_000", &kFaultyCheckProgram, "check-mode-000", 0, true},
    {"mode_000_listed", &kFaultyCheckProgram, "check-mode-000,check-exit-1", 101, true,
     "\n    locked/"},
    // Seven cases at once with room for few descriptors: pipes, files and the removal of a
    // home meet the limit in turn, round after round.
    {.name = "few_descriptors",
     .program = &kFaultyCheckProgram,
     .exit_code = kEitherVerdict,
     .open_files = 12,
     .repeat = 5},
    {.name = "few_descriptors_hook_fails",
     .program = &kFaultyCheckProgram,
     .fault = "check-exit-1",
     .exit_code = 101,
     .open_files = 16,
     .repeat = 5},
    // Not even the interrupt watch's thread: the program runs without it, and its cases on the
    // main thread.
    {.name = "one_process",
     .program = &kFaultyCheckProgram,
     .exit_code = 101,
     .processes = 1,
     .repeat = 2,
     .no_run_starts = true},
    // The program's own two threads take all there is: the cases run on the main thread, and
    // not one hook can start.
    {.name = "no_thread_to_spare",
     .program = &kFaultyCheckProgram,
     .exit_code = 101,
     .processes = 2,
     .repeat = 2,
     .no_run_starts = true},
    // Room for a few threads, hooks included: the cases share the threads the system gives.
    {.name = "few_processes",
     .program = &kFaultyCheckProgram,
     .exit_code = kEitherVerdict,
     .processes = 3,
     .repeat = 2},
    {.name = "some_processes",
     .program = &kFaultyCheckProgram,
     .exit_code = kEitherVerdict,
     .processes = 6,
     .repeat = 2},
#endif
};

INSTANTIATE_TEST_SUITE_P(Runs, Leftovers, testing::ValuesIn(kWholeRuns),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
