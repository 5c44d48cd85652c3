// Every check of the seven cases, proved against a hook that fails it: the faulty check program
// runs one case with one fault and must stop that case with the check's exact message.
#include <gtest/gtest.h>

#include <cctype>
#include <chrono>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "kit/files/path_text.hpp"
#include "kit/process/run_limits.hpp"
#include "kit/text/utf8.hpp"
#include "tests/faults/check_program.hpp"
#include "tests/faults/fault_processes.hpp"

#ifdef _WIN32
#include <windows.h>

#include "kit/platform/win32_error.hpp"
#endif

namespace {

using namespace faults_test;

constexpr std::string_view kChain = "full_hook_chain_deliver_check_idle";
constexpr std::string_view kClearsIdle = "hook_check_clears_idle_ready";
constexpr std::string_view kDrains = "hook_check_drains_pending_message";
constexpr std::string_view kNoMessages = "hook_check_no_messages_returns_empty";
constexpr std::string_view kLeavesInbox = "hook_idle_leaves_messages_for_poll";
constexpr std::string_view kSetsIdle = "hook_idle_sets_idle_ready";
constexpr std::string_view kCache = "session_cache_populated_on_lookup";

struct CaughtFault {
    std::string_view fault;  // HOOK_FAULT, see fault_hook/faults.cpp; "a,b" shows both
    std::string_view case_name;
    std::string_view stop_message;
    int runs;  // hook runs the case made, the last one included
};

// A test name from the row: "check-exit-1,check-silent" in a case becomes
// check_exit_1__and__check_silent__in__<case>.
std::string row_name(std::string_view fault, std::string_view case_name) {
    std::string name;
    for (const char c : fault) {
        if (c == ',') {
            name += "__and__";
        } else {
            name += c == '-' ? '_' : c;
        }
    }
    return name + "__in__" + std::string(case_name);
}

// The check program failed the case with exactly this stop message, after `runs` hook runs.
void expect_stopped(const ProgramRun& run, std::string_view case_name,
                    std::string_view stop_message, int runs) {
    EXPECT_EQ(run.exit_code, 101) << run.output;
    EXPECT_TRUE(kit::contains(run.output, framed_stop_message(stop_message)))
        << "expected the stop message\n"
        << stop_message << "\nin the report\n"
        << run.output;
    EXPECT_TRUE(kit::contains(run.output, failed_line(case_name))) << run.output;
    EXPECT_TRUE(reports_runs(run.output, runs)) << "expected " << runs << " hook runs in\n"
                                                << run.output;
}

class FaultTable : public testing::TestWithParam<CaughtFault> {};

TEST_P(FaultTable, StopsTheCaseWithTheCheckMessage) {
    const CaughtFault& row = GetParam();
    const ProgramRun run = run_faulty_case(row.fault, row.case_name);
    expect_stopped(run, row.case_name, row.stop_message, row.runs);
}

// What a stop message quotes of a hook's output: at most 64 KiB, then how much more there was.
constexpr std::size_t kQuoted = std::size_t{64} << 10;
const std::string kQuotedWhole =
    "hook-check with no messages should produce empty stdout, got: " + std::string(kQuoted, 'x');
const std::string kQuotedCut =
    "hook-check with no messages should produce empty stdout, got: " + std::string(kQuoted, 'x') +
    " \xE2\x80\xA6 (" + std::to_string(200000 - kQuoted) + " more bytes)";
const std::string kQuotedBeforeCharacter =
    "hook-check with no messages should produce empty stdout, got: " +
    std::string(kQuoted - 1, 'x') + " \xE2\x80\xA6 (" + std::to_string(2 + 200000) + " more bytes)";

const CaughtFault kCaughtFaults[] = {
    // hook_check_no_messages_returns_empty
    {"check-exit-2", kNoMessages,
     "assertion `left == right` failed: hook-check should always exit 0\n  left: 2\n right: 0", 1},
    {"check-print-text", kNoMessages,
     "hook-check with no messages should produce empty stdout, got: \n  stray output  \n", 1},
    {"check-exit-2,check-print-text", kNoMessages,
     "assertion `left == right` failed: hook-check should always exit 0\n  left: 2\n right: 0", 1},
    {"check-print-invalid-utf8", kNoMessages,
     "hook-check with no messages should produce empty stdout, got: "
     "f\xEF\xBF\xBDo\xEF\xBF\xBD!",
     1},
    {"check-print-64-kib", kNoMessages, kQuotedWhole, 1},
    {"check-print-200-kb", kNoMessages, kQuotedCut, 1},
    {"check-print-200-kb-e-acute-at-64-kib", kNoMessages, kQuotedBeforeCharacter, 1},

    // hook_check_clears_idle_ready
    {"check-exit-1", kClearsIdle, "assertion `left == right` failed\n  left: 1\n right: 0", 1},
    {"check-idle-ready-left", kClearsIdle,
     ".idle-ready should be cleared by hook-check (agent is busy)", 1},
    {"check-exit-1,check-idle-ready-left", kClearsIdle,
     "assertion `left == right` failed\n  left: 1\n right: 0", 1},

    // hook_check_drains_pending_message
    {"check-exit-1", kDrains,
     "assertion `left == right` failed: hook-check should always exit 0\n  left: 1\n right: 0", 1},
    {"check-exit-1,check-silent", kDrains,
     "assertion `left == right` failed: hook-check should always exit 0\n  left: 1\n right: 0", 1},
    {"check-silent", kDrains, "hook-check should output hookSpecificOutput JSON, got: ", 1},
    {"check-print-body-only", kDrains,
     "hook-check should output hookSpecificOutput JSON, got: <vesk_messages><message "
     "from=\"friend\">Hello from integration test</message></vesk_messages>\n",
     1},
    {"check-print-without-body", kDrains,
     "hook-check should include message body in output, got: "
     R"({"hookSpecificOutput":{"additionalContext":"<vesk_messages></vesk_messages>"}})"
     "\n",
     1},
    {"check-print-body-lowercase", kDrains,
     "hook-check should include message body in output, got: "
     R"({"hookSpecificOutput":{"additionalContext":"<vesk_messages>hello from integration )"
     R"(test</vesk_messages>"}})"
     "\n",
     1},
    {"check-print-without-envelope", kDrains,
     "hook-check should wrap messages in vesk_messages XML, got: "
     R"({"hookSpecificOutput":{"additionalContext":"Hello from integration test"}})"
     "\n",
     1},
    {"check-has-messages-left", kDrains,
     ".has-messages sentinel should be cleared after hook-check drain", 1},
    {"check-has-messages-left,check-rows-pending", kDrains,
     ".has-messages sentinel should be cleared after hook-check drain", 1},
    {"check-rows-deleted", kDrains,
     "assertion `left == right` failed: spool message should be marked delivered after "
     "hook-check\n  left: 0\n right: 1",
     1},
    {"check-rows-pending", kDrains,
     "assertion `left == right` failed: spool message should be marked delivered after "
     "hook-check\n  left: 0\n right: 1",
     1},
    {"check-rows-delivered-2", kDrains,
     "assertion `left == right` failed: spool message should be marked delivered after "
     "hook-check\n  left: 0\n right: 1",
     1},
    {"check-delivered-row-added", kDrains,
     "assertion `left == right` failed: spool message should be marked delivered after "
     "hook-check\n  left: 2\n right: 1",
     1},
    {"check-pending-row-added", kDrains,
     "assertion `left == right` failed: no pending messages should remain after hook-check\n"
     "  left: 1\n right: 0",
     1},

    // hook_idle_sets_idle_ready
    {"idle-exit-1", kSetsIdle,
     "assertion `left == right` failed: hook-idle should always exit 0\n  left: 1\n right: 0", 1},
    {"idle-ready-missing", kSetsIdle, ".idle-ready should be set by hook-idle", 1},
    {"idle-exit-1,idle-ready-missing", kSetsIdle,
     "assertion `left == right` failed: hook-idle should always exit 0\n  left: 1\n right: 0", 1},

    // hook_idle_leaves_messages_for_poll
    {"idle-exit-3", kLeavesInbox, "assertion `left == right` failed\n  left: 3\n right: 0", 1},
    {"idle-exit-3,idle-print-line-feed", kLeavesInbox,
     "assertion `left == right` failed\n  left: 3\n right: 0", 1},
    {"idle-print-line-feed", kLeavesInbox,
     "hook-idle should produce no stdout (Stop has no hookSpecificOutput), got: \n", 1},
    {"idle-print-spaces", kLeavesInbox,
     "hook-idle should produce no stdout (Stop has no hookSpecificOutput), got:    ", 1},
    {"idle-print-inbox-message", kLeavesInbox,
     "hook-idle should produce no stdout (Stop has no hookSpecificOutput), got: "
     "Late message for idle drain\n",
     1},
    {"idle-inbox-deleted", kLeavesInbox,
     "assertion `left == right` failed: inbox message should remain for poll to deliver\n"
     "  left: 0\n right: 1",
     1},
    {"idle-inbox-moved-out", kLeavesInbox,
     "assertion `left == right` failed: inbox message should remain for poll to deliver\n"
     "  left: 0\n right: 1",
     1},
    {"idle-inbox-renamed-done", kLeavesInbox,
     "assertion `left == right` failed: inbox message should remain for poll to deliver\n"
     "  left: 0\n right: 1",
     1},
    {"idle-inbox-renamed-upper", kLeavesInbox,
     "assertion `left == right` failed: inbox message should remain for poll to deliver\n"
     "  left: 0\n right: 1",
     1},
    {"idle-inbox-second-message", kLeavesInbox,
     "assertion `left == right` failed: inbox message should remain for poll to deliver\n"
     "  left: 2\n right: 1",
     1},
    {"idle-inbox-msg-directory", kLeavesInbox,
     "assertion `left == right` failed: inbox message should remain for poll to deliver\n"
     "  left: 2\n right: 1",
     1},
    {"idle-print-spaces,idle-inbox-deleted", kLeavesInbox,
     "hook-idle should produce no stdout (Stop has no hookSpecificOutput), got:    ", 1},
    {"idle-inbox-deleted,idle-ready-missing", kLeavesInbox,
     "assertion `left == right` failed: inbox message should remain for poll to deliver\n"
     "  left: 0\n right: 1",
     1},
    {"idle-ready-missing", kLeavesInbox, ".idle-ready should be set after hook-idle completes", 1},

    // session_cache_populated_on_lookup (rows of one case read alike on purpose: one fault each)
    {"check-exit-1", kCache, "assertion `left == right` failed\n  left: 1\n right: 0", 1},
    {"check-cache-deleted", kCache, "session cache should be populated after hook-check lookup", 1},
    {"check-cache-in-data-home", kCache,
     "session cache should be populated after hook-check lookup", 1},
    {"check-cache-in-perch", kCache, "session cache should be populated after hook-check lookup",
     1},
    {"check-cache-without-agent", kCache,
     R"(session cache should map session_id to vesk_id, got: {"test-session-cache-006":"other-agent"})",
     1},
    {"check-cache-without-session", kCache,
     R"(session cache should contain the session_id, got: {"other-session":"cache-agent"})", 1},
    {"check-cache-invalid-utf8", kCache, "unexpected failure: session cache is not valid UTF-8", 1},

    // full_hook_chain_deliver_check_idle: the later runs never start after a failed check.
    {"deliver-fail", kChain,
     "assertion `left == right` failed: deliver should exit 0, stderr: deliver: cannot open "
     "spool: database is locked\n\n  left: 1\n right: 0",
     1},
    {"deliver-has-messages-missing", kChain, ".has-messages should be set after deliver", 1},
    {"check-exit-1", kChain, "assertion `left == right` failed\n  left: 1\n right: 0", 2},
    {"check-silent", kChain, "hook-check should output the delivered message, got: ", 2},
    {"check-has-messages-left", kChain, "assertion failed: !perch.join(\".has-messages\").exists()",
     2},
    {"check-idle-ready-left", kChain, "assertion failed: !perch.join(\".idle-ready\").exists()", 2},
    {"check-silent,check-has-messages-left", kChain,
     "hook-check should output the delivered message, got: ", 2},
    {"check-has-messages-left,check-idle-ready-left", kChain,
     "assertion failed: !perch.join(\".has-messages\").exists()", 2},
    {"idle-exit-1", kChain, "assertion `left == right` failed\n  left: 1\n right: 0", 3},
    {"idle-repeat-drained", kChain, "hook-idle should NOT re-output already drained messages", 3},
    {"idle-repeat-drained,idle-ready-missing", kChain,
     "hook-idle should NOT re-output already drained messages", 3},
    {"idle-ready-missing", kChain, ".idle-ready should be set after hook-idle", 3},
};

INSTANTIATE_TEST_SUITE_P(Faults, FaultTable, testing::ValuesIn(kCaughtFaults),
                         [](const auto& info) {
                             return row_name(info.param.fault, info.param.case_name);
                         });

// Hook behaviour that differs from the stand-in's but that the cases accept.
struct ToleratedQuirk {
    std::string_view fault;
    std::string_view case_name;
};

class ToleratedQuirks : public testing::TestWithParam<ToleratedQuirk> {};

TEST_P(ToleratedQuirks, LetTheCasePass) {
    const ToleratedQuirk& row = GetParam();
    const ProgramRun run = run_faulty_case(row.fault, row.case_name);
    EXPECT_EQ(run.exit_code, 0) << run.output;
    EXPECT_TRUE(kit::contains(run.output, ok_line(row.case_name))) << run.output;
}

constexpr ToleratedQuirk kToleratedQuirks[] = {
    {"check-print-blank", kNoMessages},
    {"check-print-unicode-space", kNoMessages},
    {"check-print-stderr", kNoMessages},
    {"check-print-stderr", kClearsIdle},
    {"check-print-stderr", kDrains},
    {"check-print-bare-words", kDrains},
    {"check-print-chain-inline", kChain},
    {"idle-print-line-feed", kSetsIdle},
    {"idle-print-other", kChain},
    {"idle-inbox-other-entries", kLeavesInbox},
    {"check-cache-far-apart", kCache},
    {"check-cache-plain-line", kCache},
    // The run waits for the helper as long as the run's limit allows.
    {"idle-helper-holds-output-3s", kSetsIdle},
};

INSTANTIATE_TEST_SUITE_P(Quirks, ToleratedQuirks, testing::ValuesIn(kToleratedQuirks),
                         [](const auto& info) {
                             return row_name(info.param.fault, info.param.case_name);
                         });

using namespace std::chrono_literals;

// Room for a busy machine between a limit and the end of the whole program: under Wine on a loaded
// machine the check program, the fault hook and the stand-in have taken 7 s to start and end
// around a limit of 2 s. A hook that is not stopped would take an hour.
constexpr std::chrono::milliseconds kSlack = 15s;

// A hook that does not finish by itself: the run kills its tree at the limit and the case stops.
struct BoundedRun {
    std::string_view fault;
    std::string_view case_name;
    std::string_view hook_timeout;  // --hook_timeout, in seconds
    std::string_view stop_message;  // "{seconds}" stands for a time such as "0.01"
    int runs;
    std::chrono::milliseconds ends_after;      // the limit that ends the run
    std::chrono::milliseconds slack = kSlack;  // how much later the run may end
};

constexpr std::chrono::milliseconds kKillGrace = 5s;

// The seconds of "killed after 1.02 s: " in the report; negative when there is none.
double killed_after_seconds(const std::string& output) {
    constexpr std::string_view kKilledAfter = "\n  killed after ";
    const std::size_t at = output.find(kKilledAfter);
    if (at == std::string::npos) {
        return -1;
    }
    return std::stod(output.substr(at + kKilledAfter.size()));
}

// `message` with its "{seconds}" replaced by the time the report shows there, if it shows one.
std::string with_seconds_of(const std::string& output, std::string_view message) {
    constexpr std::string_view kSeconds = "{seconds}";
    const std::size_t at = message.find(kSeconds);
    if (at == std::string_view::npos) {
        return std::string(message);
    }
    const std::string before(message.substr(0, at));
    const std::size_t found = output.find(before);
    if (found == std::string::npos) {
        return std::string(message);
    }
    const std::size_t start = found + before.size();
    std::size_t end = start;
    while (end < output.size() &&
           (std::isdigit(static_cast<unsigned char>(output[end])) || output[end] == '.')) {
        ++end;
    }
    return before + output.substr(start, end - start) +
           std::string(message.substr(at + kSeconds.size()));
}

class BoundedRuns : public testing::TestWithParam<BoundedRun> {};

// The temporary directory of the check program, a folder of the test's own, so that a sandbox
// home left behind by a killed run shows.
std::vector<kit::EnvVar> with_temp_in(const std::filesystem::path& temp,
                                      std::vector<kit::EnvVar> env) {
    std::filesystem::create_directory(temp);
    const std::string text = kit::path_to_utf8(temp);
    for (const char* name : {"TMPDIR", "TMP", "TEMP"}) {
        env.push_back({name, text});
    }
    return env;
}

bool is_empty_folder(const std::filesystem::path& folder) {
    return std::filesystem::is_directory(folder) && std::filesystem::is_empty(folder);
}

TEST_P(BoundedRuns, EndAtTheLimitWithNothingOfTheHookLeft) {
    const BoundedRun& row = GetParam();
    const FaultProcesses processes;
    const std::filesystem::path temp = processes.folder() / "tmp";
    const auto started = std::chrono::steady_clock::now();
    const ProgramRun run = run_check_program(
        kFaultyCheckProgram,
        {filter_for(row.case_name), "--hook_timeout=" + std::string(row.hook_timeout)},
        with_temp_in(temp, {{"HOOK_FAULT", std::string(row.fault)}, processes.variable()}));
    const auto took = std::chrono::steady_clock::now() - started;

    expect_stopped(run, row.case_name, with_seconds_of(run.output, row.stop_message), row.runs);
    const auto seconds = [](std::chrono::milliseconds ms) {
        return std::chrono::duration<double>(ms).count();
    };
    const double killed_after = killed_after_seconds(run.output);
    EXPECT_GE(killed_after, seconds(row.ends_after)) << run.output;
    EXPECT_LT(killed_after, seconds(row.ends_after + row.slack)) << run.output;
    EXPECT_LT(took, row.ends_after + row.slack);
    EXPECT_FALSE(processes.listed().empty()) << "the fault started no process";
    EXPECT_EQ(processes.alive_after(kKillGrace), std::vector<faults_test::FaultProcess>{});
    EXPECT_TRUE(is_empty_folder(temp)) << "a sandbox home was left behind";
}

const BoundedRun kBoundedRuns[] = {
    {"check-hang", kNoMessages, "1",
     "failed to wait on hook-check: no exit within 1 s; the hook and the processes it started "
     "were killed",
     1, 1s},
    {"idle-hang", kSetsIdle, "1",
     "failed to wait on hook-idle: no exit within 1 s; the hook and the processes it started "
     "were killed",
     1, 1s},
    {"deliver-hang", kChain, "1",
     "deliver failed: no exit within 1 s; the hook and the processes it started were killed", 1,
     1s},
    // The deliver run before the hang must finish in time, also under Wine on a busy machine.
    {"check-hang", kChain, "10",
     "failed to wait on hook-check: no exit within 10 s; the hook and the processes it started "
     "were killed",
     2, 10s},
    // The hook exits well within the limit; a process it started holds the output past it.
    {"check-linger", kNoMessages, "3",
     "failed to wait on hook-check: the hook exited with code 0 after {seconds} s, but a process "
     "it started kept its output open until the 3 s limit; killed",
     1, 3s},
    // Output past the ceiling ends the run at once, long before its time limit.
    // Writing the gibibyte takes its time: 4 s here, 45 s under Wine on a loaded machine; the
    // time limit stays far from it, so that the ceiling is what ends the run.
    {"check-print-over-1-gib", kNoMessages, "900",
     "failed to wait on hook-check: the hook wrote more than 1 GiB to its standard output; killed",
     1, 0s, 300s},
};

INSTANTIATE_TEST_SUITE_P(Limits, BoundedRuns, testing::ValuesIn(kBoundedRuns),
                         [](const auto& info) {
                             return row_name(info.param.fault, info.param.case_name);
                         });

// A process that the hook leaves behind without holding the run's pipes is no fault.
TEST(BoundedRuns, ADetachedProcessOutlivesAPassingCase) {
    const FaultProcesses processes;
    const std::filesystem::path temp = processes.folder() / "tmp";
    const ProgramRun run = run_check_program(
        kFaultyCheckProgram, {filter_for(kNoMessages), "--hook_timeout=30"},
        with_temp_in(temp, {{"HOOK_FAULT", "check-detach"}, processes.variable()}));
    EXPECT_EQ(run.exit_code, 0) << run.output;
    EXPECT_TRUE(is_empty_folder(temp)) << "a sandbox home was left behind";
    EXPECT_TRUE(kit::contains(run.output, ok_line(kNoMessages))) << run.output;
    const std::vector<faults_test::FaultProcess> listed = processes.listed();
    ASSERT_EQ(listed.size(), 2u) << "the fault hook and its detached sleeper";
    EXPECT_TRUE(fault_process_alive(listed[1])) << "the detached sleeper was killed";
}

// The check program's own reads of what a hook left: none may wait, whatever the entry is.
struct RefusedEntry {
    std::string_view fault;
    std::string_view case_name;
    std::string_view description;  // after "unexpected failure: <home>/"
};

class RefusedEntries : public testing::TestWithParam<RefusedEntry> {};

// Runs `program` as run_check_program() does, but kills it at `deadline`: a read that waits would
// hold the test forever.
ProgramRun run_check_program_within(const std::filesystem::path& program,
                                    const std::vector<std::string>& args,
                                    const std::vector<kit::EnvVar>& env,
                                    std::chrono::milliseconds deadline) {
    ProgramRun run;
    kit::ChildProcess child;
    std::error_code error = child.start({program, args, env});
    if (!error) {
        child.close_input();
        kit::RunLimits limits;
        limits.deadline = deadline;
        kit::ChildOutput output;
        error = child.collect(output, limits);
        run.exit_code = output.exit_code;
        run.output = output.out + output.err;
        EXPECT_EQ(output.end, kit::CollectEnd::finished) << "killed at the deadline\n"
                                                         << run.output;
    }
    if (error) {
        ADD_FAILURE() << program << ": " << error.message();
    }
    return run;
}

// True when `output` holds the framed stop message "unexpected failure: <home>/<rest>", <home>
// being a sandbox home (".tmp" and six characters) in `temp`.
bool stops_naming_home_entry(const std::string& output, const std::filesystem::path& temp,
                             std::string_view rest) {
    const std::string head = "Failed\nunexpected failure: " + kit::path_to_utf8(temp / ".tmp");
    std::string tail(1, '/');  // not "/" + ...: GCC 12 warns falsely (-Wrestrict) at -O3
    tail.append(rest).append("\n\n");
    for (std::size_t at = output.find(head); at != std::string::npos;
         at = output.find(head, at + 1)) {
        if (output.compare(at + head.size() + 6, tail.size(), tail) == 0) {
            return true;
        }
    }
    return false;
}

TEST_P(RefusedEntries, StopTheCaseAtOnceNamingTheEntry) {
    const RefusedEntry& row = GetParam();
    const FaultProcesses processes;
    const std::filesystem::path temp = processes.folder() / "tmp";
    const auto started = std::chrono::steady_clock::now();
    const ProgramRun run = run_check_program_within(
        kFaultyCheckProgram, {filter_for(row.case_name)},
        with_temp_in(temp, {{"HOOK_FAULT", std::string(row.fault)}}), kSlack);
    const auto took = std::chrono::steady_clock::now() - started;

    EXPECT_EQ(run.exit_code, 101) << run.output;
    const std::string rest(row.description);
    EXPECT_TRUE(stops_naming_home_entry(run.output, temp, rest))
        << "expected the stop message\nunexpected failure: <home>/" << rest << "\nin\n"
        << run.output;
    EXPECT_TRUE(kit::contains(run.output, failed_line(row.case_name))) << run.output;
    EXPECT_LT(took, kSlack);
    EXPECT_TRUE(is_empty_folder(temp)) << "a sandbox home was left behind";
}

#ifndef _WIN32
const RefusedEntry kRefusedEntries[] = {
    {"check-cache-fifo", kCache, ".kvt/veskery/.session-cache is a FIFO, not a regular file"},
    {"check-cache-directory", kCache,
     ".kvt/veskery/.session-cache is a directory, not a regular file"},
    {"check-spool-fifo", kDrains, ".kvt/veskery/msg-agent/spool.db is a FIFO, not a regular file"},
    {"idle-inbox-fifo", kLeavesInbox, ".kvt/veskery/idle-drain-agent/inbox: Not a directory"},
};

INSTANTIATE_TEST_SUITE_P(Entries, RefusedEntries, testing::ValuesIn(kRefusedEntries),
                         [](const auto& info) {
                             return row_name(info.param.fault, info.param.case_name);
                         });
#else
// A home on Windows holds no FIFO; a file held open without sharing is a kit test of its own.
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(RefusedEntries);
#endif

// A temporary directory that cannot hold a home stops every case, naming the directory.
struct UnusableTemp {
    std::string_view name;
    // Makes the directory's stand-in in `scratch` and returns the variables that point to it.
    std::vector<kit::EnvVar> (*make)(const std::filesystem::path& scratch);
    // The description after "unexpected failure: " (on Windows its start), from the variables.
    std::string (*description)(const std::filesystem::path& scratch);
};

std::vector<kit::EnvVar> temp_variables(const std::string& value) {
    return {{"TMPDIR", value}, {"TMP", value}, {"TEMP", value}};
}

#ifdef _WIN32
// Windows' GetTempPathW refuses a TMP or TEMP whose value does not fit in MAX_PATH; the folder
// need not exist for that.
std::string too_long_temp(const std::filesystem::path& scratch) {
    std::string value = kit::path_to_utf8(scratch) + "\\";
    value.append(300 - value.size(), 'x');
    return value;
}
#endif

const UnusableTemp kUnusableTemps[] = {
    {"missing",
     [](const std::filesystem::path& scratch) {
         return temp_variables(kit::path_to_utf8(scratch / "missing"));
     },
     [](const std::filesystem::path& scratch) {
#ifdef _WIN32
         // GetTempPathW adds the separator; the description that follows is the C++ library's.
         return "the temporary directory " + kit::path_to_utf8(scratch / "missing") + "\\: ";
#else
         return "the temporary directory " + kit::path_to_utf8(scratch / "missing") +
                " (TMPDIR): " +
                std::make_error_code(std::errc::no_such_file_or_directory).message();
#endif
     }},
#ifdef _WIN32
    {"too_long",
     [](const std::filesystem::path& scratch) { return temp_variables(too_long_temp(scratch)); },
     [](const std::filesystem::path&) {
         return std::string(
                    "TMP is 300 characters long, TEMP is 300 characters long; Windows "
                    "takes a temporary directory of at most 258 characters: ") +
                kit::win32_error(ERROR_FILENAME_EXCED_RANGE).message();
     }},
#endif
};

class UnusableTemps : public testing::TestWithParam<UnusableTemp> {};

TEST_P(UnusableTemps, StopEveryCaseNamingTheDirectory) {
    const UnusableTemp& row = GetParam();
    const FaultProcesses processes;
    const ProgramRun run = run_check_program(kFaultyCheckProgram, {}, row.make(processes.folder()));
    EXPECT_EQ(run.exit_code, 101) << run.output;
    const std::string message = "unexpected failure: " + row.description(processes.folder());
    for (const std::string_view case_name :
         {kChain, kClearsIdle, kDrains, kNoMessages, kLeavesInbox, kSetsIdle, kCache}) {
        EXPECT_TRUE(kit::contains(run.output, failed_line(case_name))) << run.output;
    }
    const std::string framed = "Failed\n" + message;
    std::size_t stops = 0;
    for (std::size_t at = run.output.find(framed); at != std::string::npos;
         at = run.output.find(framed, at + 1)) {
        ++stops;
    }
    EXPECT_EQ(stops, 7u) << "expected every case to stop with\n"
                         << message << "\nin\n"
                         << run.output;
}

INSTANTIATE_TEST_SUITE_P(Temps, UnusableTemps, testing::ValuesIn(kUnusableTemps),
                         [](const auto& info) { return std::string(info.param.name); });

// A check program whose hook executable does not exist stops every case at its first run.
struct FirstRun {
    std::string_view case_name;
    std::string_view start_failure;
};

// What the platform says when the program to start does not exist.
std::string missing_program_description() {
#ifdef _WIN32
    // Windows words it in the system's language; ask it the same way the check program does.
    kit::ChildProcess probe;
    return probe.start({kMissingHookPath, {}, {}}).message();
#else
    return std::make_error_code(std::errc::no_such_file_or_directory).message();
#endif
}

class MissingHook : public testing::TestWithParam<FirstRun> {};

TEST_P(MissingHook, StopsTheCaseAtItsFirstRun) {
    const FirstRun& row = GetParam();
    const ProgramRun run =
        run_check_program(kMissingHookCheckProgram, {filter_for(row.case_name)}, {});
    const std::string description = missing_program_description();
    EXPECT_EQ(run.exit_code, 101) << run.output;
    EXPECT_TRUE(kit::contains(
        run.output, framed_stop_message(std::string(row.start_failure) + ": " + description)))
        << run.output;
    EXPECT_TRUE(kit::contains(run.output, failed_line(row.case_name))) << run.output;
    EXPECT_TRUE(reports_runs(run.output, 1)) << run.output;
    // Said once before the first case, and again at the run that could not start.
    const std::size_t named = run.output.find(
        "hook executable: " + kit::path_to_utf8(kMissingHookPath) + " (does not exist)\n");
    EXPECT_LT(named, run.output.find(run_line(row.case_name))) << run.output;
    EXPECT_TRUE(kit::contains(run.output, "\n  not started: the hook executable does not exist\n"))
        << run.output;
    EXPECT_FALSE(kit::contains(run.output, "did not finish")) << run.output;
}

constexpr FirstRun kFirstRuns[] = {
    {kChain, "deliver failed"},
    {kClearsIdle, "failed to spawn hook-check"},
    {kDrains, "failed to spawn hook-check"},
    {kNoMessages, "failed to spawn hook-check"},
    {kLeavesInbox, "failed to spawn hook-idle"},
    {kSetsIdle, "failed to spawn hook-idle"},
    {kCache, "failed to spawn hook-check"},
};

INSTANTIATE_TEST_SUITE_P(Cases, MissingHook, testing::ValuesIn(kFirstRuns),
                         [](const auto& info) { return std::string(info.param.case_name); });

}  // namespace
