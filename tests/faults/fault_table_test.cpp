// Every check of the seven cases, proved against a hook that fails it: the faulty check program
// runs one case with one fault and must stop that case with the check's exact message.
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
#include "tests/faults/stopped_case.hpp"

#ifdef _WIN32
#include <windows.h>

#include "kit/platform/win32_error.hpp"
#else
#include <signal.h>
#endif

namespace {

using namespace faults_test;
using namespace std::chrono_literals;

struct CaughtFault {
    std::string_view fault;  // HOOK_FAULT, see fault_hook/faults.cpp; "a,b" shows both
    std::string_view case_name;
    std::string_view stop_message;
    int runs;  // hook runs the case made, the last one included
};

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

// The line under a run's command in the report says how the hook ended, a signal by its name;
// the stop message keeps the exit code itself.
struct EndedRun {
    std::string_view fault;
    std::string_view case_name;
    std::string_view stop_message;
    std::string_view run_end;  // the line, up to " after <time> ms"
};

class RunEnds : public testing::TestWithParam<EndedRun> {};

TEST_P(RunEnds, AreWordedUnderTheRunsCommand) {
    const EndedRun& row = GetParam();
    const ProgramRun run = run_faulty_case(row.fault, row.case_name);
    expect_stopped(run, row.case_name, row.stop_message, 1);
    EXPECT_TRUE(kit::contains(run.output, "\n  " + std::string(row.run_end) + " after "))
        << run.output;
}

const EndedRun kEndedRuns[] = {
    {"check-exit-2", kNoMessages,
     "assertion `left == right` failed: hook-check should always exit 0\n  left: 2\n right: 0",
     "exit 2"},
#ifndef _WIN32
    {"check-killed-by-signal", kNoMessages,
     "assertion `left == right` failed: hook-check should always exit 0\n  left: -9\n right: 0",
     "killed by signal 9 (SIGKILL)"},
#endif
};

INSTANTIATE_TEST_SUITE_P(Faults, RunEnds, testing::ValuesIn(kEndedRuns), [](const auto& info) {
    return row_name(info.param.fault, info.param.case_name);
});

}  // namespace
