// The check program's console and report files, pinned: each run of the table, its standard
// output, standard error and report file masked (tests/approved/output_mask.cpp) and compared
// byte for byte with its approved file in this folder. See docs/approved-outputs.md.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "kit/core/stop.hpp"
#include "kit/files/file_io.hpp"
#include "kit/files/path_text.hpp"
#include "kit/process/child_process.hpp"
#include "kit/sandbox/sandbox_home.hpp"
#include "tests/approved/approval.hpp"
#include "tests/approved/output_mask.hpp"
#include "tests/faults/temp_folder.hpp"

#ifndef _WIN32
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <thread>

#include "tests/faults/fault_processes.hpp"
#include "tests/faults/spawn_lines.hpp"
#endif

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// A check program and its hook, as the program prints the hook's path (under Wine, on Z:).
struct CheckProgram {
    const char* path;
    const char* hook_as_printed;
};
const CheckProgram kStandIn{CHECK_PROGRAM, STAND_IN_HOOK_AS_PRINTED};
const CheckProgram kFaulty{FAULTY_CHECK_PROGRAM, FAULT_HOOK_AS_PRINTED};

enum class Report { none, xml, json };

struct ProgramRun {
    const char* name;  // of its approved files, <name>.<stream>.approved.txt
    const CheckProgram* program;
    std::vector<std::string> args;
    std::vector<kit::EnvVar> env;  // over the inherited environment
    int exit_code;                 // minus the signal's number when one ends the program
    std::vector<Report> reports = {Report::none};  // a run of its own for each
    bool counts_calls = false;  // HOOK_FAULT_COUNTER in the scratch folder, for check-counted
    bool interrupts = false;    // its hook sends SIGINT to the program and hangs (POSIX)
};

// The one case that the fault breaks: the cache names another agent for the session.
const kit::EnvVar kOneCaseFails{"HOOK_FAULT", "check-cache-without-agent"};
// Every hook-check exits with 2: five cases fail.
const kit::EnvVar kSeveralFail{"HOOK_FAULT", "check-exit-2"};
const kit::EnvVar kCounted{"HOOK_FAULT", "check-counted"};

// Cases run one after the other where the fault hook counts its calls: the count then names one
// case of one iteration. Elsewhere the default, as many at once as the machine has threads: the
// report keeps table order whatever the jobs.
const std::vector<ProgramRun> kRuns = {
    {"all_pass", &kStandIn, {}, {}, 0, {Report::xml, Report::json}},
    {"one_fails", &kFaulty, {}, {kOneCaseFails}, 101, {Report::xml, Report::json}},
    {"brief_several_fail", &kFaulty, {"--gtest_brief=1"}, {kSeveralFail}, 101},
    {"colour", &kFaulty, {"--gtest_color=yes"}, {kOneCaseFails}, 101},
    // hook-check's second call, in hook_check_clears_idle_ready, interrupts the program: the
    // first case passed, the second is interrupted, five were not started.
    {"interrupted",
     &kFaulty,
     {"--jobs=1"},
     {kCounted, {"HOOK_FAULT_INTERRUPT_AT", "2"}},
     -SIGINT,
     {Report::xml, Report::json},
     true,
     true},
    // Five hook-check calls an iteration: the eighth is hook_check_drains_pending_message's in
    // the second iteration.
    {"repeat_flaky",
     &kFaulty,
     {"--jobs=1", "--gtest_repeat=3"},
     {kCounted, {"HOOK_FAULT_FAIL_AT", "8"}},
     101,
     {Report::xml, Report::json},
     true},
    {"keep_sandbox_all", &kStandIn, {"--keep_sandbox=all"}, {}, 0, {Report::xml, Report::json}},
    {"filtered",
     &kFaulty,
     {"--gtest_filter=hook_chain.hook_idle_*:hook_chain.*cache*-*_for_poll"},
     {kOneCaseFails},
     101,
     {Report::xml}},
    {"sharded",
     &kStandIn,
     {},
     {{"GTEST_TOTAL_SHARDS", "3"}, {"GTEST_SHARD_INDEX", "1"}},
     0,
     {Report::json}},
};

struct Row {
    const ProgramRun* run;
    Report report;
};

std::vector<Row> rows() {
    std::vector<Row> all;
    for (const ProgramRun& run : kRuns) {
        for (const Report report : run.reports) {
            all.push_back({&run, report});
        }
    }
    return all;
}

std::string row_name(const Row& row) {
    const char* suffix[] = {"", "_xml", "_json"};
    return std::string(row.run->name) + suffix[static_cast<int>(row.report)];
}

void PrintTo(const Row& row, std::ostream* out) {
    *out << row_name(row);
}

struct Received {
    int exit_code = -1;
    std::string out;
    std::string err;
};

// Bounds a run far above what it takes under Wine on a loaded machine, far below ctest's limit.
constexpr auto kRunLimit = std::chrono::milliseconds(5min);

Received run_program(const fs::path& program, const std::vector<std::string>& args,
                     const std::vector<kit::EnvVar>& env) {
    Received received;
    kit::ChildProcess child;
    std::error_code error = child.start({program, args, env});
    if (!error) {
        child.close_input();
        kit::ChildOutput output;
        error = child.collect(output, {kRunLimit});
        EXPECT_EQ(output.end, kit::CollectEnd::finished) << "no end within the limit";
        received = {output.exit_code, std::move(output.out), std::move(output.err)};
    }
    EXPECT_FALSE(error) << kit::path_to_utf8(program) << ": " << error.message();
#ifdef _WIN32
    // Text that Windows writes to a pipe ends its lines with CR LF.
    for (std::string* text : {&received.out, &received.err}) {
        for (std::size_t at; (at = text->find("\r\n")) != std::string::npos;) {
            text->erase(at, 1);
        }
    }
#endif
    return received;
}

#ifndef _WIN32
// The interrupted run: started as a shell starts it, with SIGINT at its default whatever this
// test inherited, its streams in files. Its hook lists itself, so a hook the program failed to
// kill is killed when `processes` goes.
Received run_interrupted(const fs::path& program, const std::vector<std::string>& args,
                         const std::vector<kit::EnvVar>& env, const fs::path& folder,
                         const faults_test::FaultProcesses& processes) {
    std::vector<std::string> entries{processes.variable().name + "=" + processes.variable().value};
    for (const kit::EnvVar& variable : env) {
        entries.push_back(variable.name + "=" + variable.value);
    }
    const faults_test::SpawnLines lines(program, args, entries);
    const std::string out = (folder / "stdout").string(), err = (folder / "stderr").string();
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, out.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, err.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0600);
    pid_t pid = -1;
    const int rc = faults_test::spawn_with_default_signals(lines, actions, pid);
    posix_spawn_file_actions_destroy(&actions);
    Received received;
    if (rc != 0) {
        ADD_FAILURE() << program << ": " << std::strerror(rc);
        return received;
    }
    std::optional<int> status;
    for (const auto until = std::chrono::steady_clock::now() + kRunLimit;
         !status && std::chrono::steady_clock::now() < until;) {
        int got = 0;
        if (waitpid(pid, &got, WNOHANG) == pid) {
            status = got;
        } else {
            std::this_thread::sleep_for(10ms);
        }
    }
    if (!status) {
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
        ADD_FAILURE() << "the interrupted program did not end within the limit";
        return received;
    }
    received.exit_code = WIFSIGNALED(*status) ? -WTERMSIG(*status) : WEXITSTATUS(*status);
    EXPECT_FALSE(kit::read_file(out, received.out)) << out;
    EXPECT_FALSE(kit::read_file(err, received.err)) << err;
    return received;
}
#endif

class ApprovedOutput : public testing::TestWithParam<Row> {};

TEST_P(ApprovedOutput, MatchesTheApprovedFiles) {
    const ProgramRun& run = *GetParam().run;
    const Report report = GetParam().report;
#ifdef _WIN32
    if (run.interrupts) {
        GTEST_SKIP() << "the fault hook interrupts the program with SIGINT, which Windows lacks; "
                        "faults.Interrupted.BySigintUnderWine interrupts it from the Linux side";
    }
#endif
    // The program's temporary folder, report file and the fault hook's counter, in a scratch
    // folder of this test: removed with everything in it, the homes --keep_sandbox kept too.
    kit::SandboxHome scratch;
    try {
        scratch = kit::create_sandbox_home();
    } catch (const kit::CaseStop& stop) {
        FAIL() << stop.message;
    }
    const fs::path temp = scratch.path() / "tmp";
    std::vector<kit::EnvVar> env = faults_test::with_temp_in(temp, run.env);
    if (run.counts_calls) {
        env.push_back({"HOOK_FAULT_COUNTER", kit::path_to_utf8(scratch.path() / "count")});
    }
    std::vector<std::string> args = run.args;
    const fs::path report_file =
        scratch.path() / (report == Report::xml ? "report.xml" : "report.json");
    if (report != Report::none) {
        args.push_back(std::string("--gtest_output=") + (report == Report::xml ? "xml:" : "json:") +
                       kit::path_to_utf8(report_file));
    }

    Received received;
#ifndef _WIN32
    if (run.interrupts) {
        const faults_test::FaultProcesses processes;
        received = run_interrupted(run.program->path, args, env, scratch.path(), processes);
    } else
#endif
    {
        received = run_program(run.program->path, args, env);
    }

    const std::vector<approved_test::MaskedPath> paths = {
        {kit::path_to_utf8(temp), "<temp>"},
        {run.program->hook_as_printed, "<hook>"},
        {SOURCE_DIR, "<source>"},
    };
    const auto pinned = [&](std::string_view stream, std::string_view text) {
        const std::string name = std::string(run.name) + "." + std::string(stream);
        const testing::AssertionResult matched =
            approved_test::matches_approved(name, approved_test::mask_output(text, paths));
        if (!matched) {
            ADD_FAILURE() << matched.message();
        }
    };
    EXPECT_EQ(received.exit_code, run.exit_code) << received.out << received.err;
    pinned("stdout", received.out);
    pinned("stderr", received.err);
    if (report != Report::none) {
        std::string text;
        const std::error_code unread = kit::read_file(report_file, text);
        EXPECT_FALSE(unread) << kit::path_to_utf8(report_file) << ": " << unread.message();
        pinned(report == Report::xml ? "xml" : "json", text);
    }
}

INSTANTIATE_TEST_SUITE_P(Runs, ApprovedOutput, testing::ValuesIn(rows()),
                         [](const auto& info) { return row_name(info.param); });

}  // namespace
