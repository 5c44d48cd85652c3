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
#include "tests/faults/check_program.hpp"
#include "tests/faults/fault_processes.hpp"
#include "tests/faults/killed_tree_text.hpp"

#ifdef _WIN32
#include <windows.h>

#include "kit/platform/win32_error.hpp"
#else
#include <signal.h>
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

std::size_t count_of(const std::string& text, std::string_view part) {
    std::size_t count = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
        ++count;
    }
    return count;
}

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
    // The killed run too says what it changed in the home.
    EXPECT_EQ(count_of(run.output, "\n  changed: "), static_cast<std::size_t>(row.runs))
        << run.output;
}

// Each limit lies far past what must happen before it, so that load cannot change which
// ending a run has: a hanging hook has started and listed itself (one process start; under Wine
// at 40 tests at once that has taken over a second), and the deliver run before a hang has
// finished; a hook that exits and leaves a process holding its output has exited, after the
// stand-in's run and once that process reported that it runs (three process starts).
const BoundedRun kBoundedRuns[] = {
    {"check-hang", kNoMessages, "10",
     "failed to wait on hook-check: no exit within 10 s; " KILLED_TREE_TEXT, 1, 10s},
    {"idle-hang", kSetsIdle, "10",
     "failed to wait on hook-idle: no exit within 10 s; " KILLED_TREE_TEXT, 1, 10s},
    {"deliver-hang", kChain, "10", "deliver failed: no exit within 10 s; " KILLED_TREE_TEXT, 1,
     10s},
    {"check-hang", kChain, "20",
     "failed to wait on hook-check: no exit within 20 s; " KILLED_TREE_TEXT, 2, 20s},
    {"check-linger", kNoMessages, "20",
     "failed to wait on hook-check: the hook exited with code 0 after {seconds} s, but a process "
     "it started kept its output open until the 20 s limit; " KILLED_HOLDER_TEXT,
     1, 20s},
    // The same with a hook that gets going late, as under load.
    {"idle-start-late,idle-hang", kSetsIdle, "10",
     "failed to wait on hook-idle: no exit within 10 s; " KILLED_TREE_TEXT, 1, 10s},
    {"check-start-late,check-linger", kNoMessages, "20",
     "failed to wait on hook-check: the hook exited with code 0 after {seconds} s, but a process "
     "it started kept its output open until the 20 s limit; " KILLED_HOLDER_TEXT,
     1, 20s},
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

// A hook's text in a report: names, link targets and what a run wrote. Whatever the hook chose,
// the whole report (standard output and error of the check program) is valid UTF-8, holds no
// control character but the line feed and the tab, and every line that starts with "[" is one
// the runner prints for the same case failing without the hostile text.
struct HostileText {
    std::string_view name;
    std::string_view fault;       // the hostile text, added to `base_fault`
    std::string_view base_fault;  // fails the case, so that the report shows its runs and home
    std::string_view case_name;
    std::string_view stop_message;
    std::vector<std::string> shows;  // how the report shows the hostile text
};

// The report lines that start with "[", each without its times (from " (" on).
std::vector<std::string> bracket_lines(const std::string& output) {
    std::vector<std::string> lines;
    for (std::size_t start = 0; start < output.size();) {
        std::size_t end = output.find('\n', start);
        if (end == std::string::npos) {
            end = output.size();
        }
        const std::string line = output.substr(start, end - start);
        if (line.starts_with('[')) {
            lines.push_back(line.substr(0, line.find(" (")));
        }
        start = end + 1;
    }
    return lines;
}

// What in `output` a report must not hold, one entry per offending character with its line.
std::vector<std::string> unsafe_characters(const std::string& output) {
    std::vector<std::string> found;
    std::size_t line = 1;
    for (std::size_t pos = 0; pos < output.size();) {
        const kit::Utf8Sequence sequence = kit::utf8_sequence_at(output, pos);
        const auto note = [&](std::string what) {
            found.push_back("line " + std::to_string(line) + ": " + what);
        };
        if (!sequence.code_point) {
            note("a byte that is not UTF-8 (" +
                 std::to_string(static_cast<unsigned char>(output[pos])) + ")");
        } else if (const char32_t c = *sequence.code_point; c == U'\n') {
            ++line;
        } else if ((c < 0x20 && c != U'\t') || (c >= 0x7F && c <= 0x9F)) {
            note("control character " + std::to_string(static_cast<unsigned>(c)));
        }
        pos += sequence.length;
    }
    return found;
}

class HostileTexts : public testing::TestWithParam<HostileText> {};

TEST_P(HostileTexts, ReachTheReportEscaped) {
    const HostileText& row = GetParam();
    const FaultProcesses processes;  // for its folder
    const std::filesystem::path temp = processes.folder() / "tmp";
    const auto run_with = [&](const std::string& fault) {
        return run_check_program(kFaultyCheckProgram,
                                 {filter_for(row.case_name), "--gtest_color=no"},
                                 with_temp_in(temp, {{"HOOK_FAULT", fault}}));
    };
    const ProgramRun reference = run_with(std::string(row.base_fault));
    const ProgramRun run = run_with(std::string(row.base_fault).append(",").append(row.fault));
    EXPECT_TRUE(is_empty_folder(temp)) << "a sandbox home was left behind";
    expect_stopped(run, row.case_name, row.stop_message, 1);
    EXPECT_EQ(unsafe_characters(run.output), std::vector<std::string>{}) << run.output;
    EXPECT_EQ(bracket_lines(run.output), bracket_lines(reference.output)) << run.output;
    for (const std::string& shown : row.shows) {
        EXPECT_TRUE(kit::contains(run.output, shown)) << "expected\n"
                                                      << shown << "\nin the report\n"
                                                      << run.output;
    }
}

// The hostile output as a run's listing shows it: the fault hook's invalid bytes arrive as
// U+FFFD, every line is indented, and a CR that ends no line is escaped.
constexpr std::string_view kHostileOutputShown =
    ":\n"
    "    fault_hook: \\x1b[2J\\x1b[H\\x1b]0;hook title\\x07bell\\x07\n"
    "    c1 \\u009b31m not utf-8 \xEF\xBF\xBD\xEF\xBF\xBD override \\u202edesrever\n"
    "    literal \\\\x1b\ttab\n"
    "    \\r[       OK ] hook_chain.forged_case (0 ms)\n"
    "    [  PASSED  ] 1 test.\n";

const HostileText kHostileTexts[] = {
    {"stderr",
     "idle-hostile-stderr",
     "idle-ready-missing",
     kSetsIdle,
     ".idle-ready should be set by hook-idle",
     {"\n  stderr" + std::string(kHostileOutputShown)}},
    {"stdout",
     "idle-hostile-stdout",
     "idle-ready-missing",
     kSetsIdle,
     ".idle-ready should be set by hook-idle",
     {"\n  stdout" + std::string(kHostileOutputShown)}},
#ifndef _WIN32
    // Windows keeps no control character in a name; the UTF-16 escapes are a kit test.
    {"names",
     "idle-hostile-names",
     "idle-ready-missing",
     kSetsIdle,
     ".idle-ready should be set by hook-idle",
     {"\n    bell\\x07  0 bytes\n", "\n    dir\\x1b]0;title\\x07/\n",
      "\n    dir\\x1b]0;title\\x07/inner\\x9b  0 bytes\n", "\n    esc\\x1b[2Jname  0 bytes\n",
      "\n    forged\\n[       OK ] hook_chain.forged_case (0 ms)  0 bytes\n",
      "\n    link\\x1b -> target\\x1b[31m\\n[  FAILED  ] forged\\xff\n",
      "\n    literal\\\\x1b  0 bytes\n", "\n    not-utf-8-\\xff\\xfe  0 bytes\n",
      "\n    tab\\tname  0 bytes\n",
      // The run's changed line names them the same way.
      ", + dir\\x1b]0;title\\x07/, + dir\\x1b]0;title\\x07/inner\\x9b (0 bytes), ",
      ", + forged\\n[       OK ] hook_chain.forged_case (0 ms) (0 bytes), "
      "+ link\\x1b -> target\\x1b[31m\\n[  FAILED  ] forged\\xff, + literal\\\\x1b (0 bytes), "}},
    {"home_link",
     "idle-home-replaced-by-link",
     "idle-ready-missing",
     kSetsIdle,
     ".idle-ready should be set by hook-idle",
     {" (the home is a link to elsewhere, not followed):\n",
      "\n  changed: not known: the home was a link after the run, not followed\n"}},
#endif
};

INSTANTIATE_TEST_SUITE_P(Report, HostileTexts, testing::ValuesIn(kHostileTexts),
                         [](const auto& info) { return std::string(info.param.name); });

// What each run of a failed case did to its home, from listings just before and just after it:
// one "changed:" line per run, in the report and in the failure text of the JSON report.
struct RunChanges {
    std::string_view fault;
    std::string_view case_name;
    std::string_view stop_message;
    std::vector<std::string> changed;  // the "changed:" line of each run, in order
};

// The "changed:" lines of a report, in order, without their indent.
std::vector<std::string> changed_lines(const std::string& output) {
    constexpr std::string_view kChanged = "\n  changed: ";
    std::vector<std::string> lines;
    for (std::size_t at = output.find(kChanged); at != std::string::npos;
         at = output.find(kChanged, at + 1)) {
        const std::size_t start = at + 3;
        lines.push_back(output.substr(start, output.find('\n', start) - start));
    }
    return lines;
}

std::string file_text(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

class RunChangesShown : public testing::TestWithParam<RunChanges> {};

TEST_P(RunChangesShown, OneLinePerRunInEveryReport) {
    const RunChanges& row = GetParam();
    const FaultProcesses processes;  // for its folder
    const std::filesystem::path report = processes.folder() / "report.json";
    const ProgramRun run = run_check_program(
        kFaultyCheckProgram,
        {filter_for(row.case_name), "--gtest_output=json:" + kit::path_to_utf8(report)},
        {{"HOOK_FAULT", std::string(row.fault)}});
    expect_stopped(run, row.case_name, row.stop_message, static_cast<int>(row.changed.size()));
    EXPECT_EQ(changed_lines(run.output), row.changed) << run.output;
    const std::string json = file_text(report);
    for (const std::string& line : row.changed) {
        EXPECT_TRUE(kit::contains(json, "\\n  " + line + "\\n")) << line << "\nin\n" << json;
    }
}

const RunChanges kRunChanges[] = {
    {"idle-ready-missing",
     kChain,
     ".idle-ready should be set after hook-idle",
     {"changed: + .kvt/veskery/chain-agent/.has-messages (0 bytes), "
      "+ .kvt/veskery/chain-agent/spool.db (12288 bytes)",
      "changed: + .kvt/veskery/.session-cache (40 bytes), "
      "+ .kvt/veskery/.session-cache.lock (0 bytes), - .kvt/veskery/chain-agent/.has-messages, "
      "~ .kvt/veskery/chain-agent/spool.db (12288 bytes)",
      "changed: nothing"}},
    {"check-cache-in-perch",
     kCache,
     "session cache should be populated after hook-check lookup",
     {"changed: + .kvt/veskery/.session-cache.lock (0 bytes), "
      "+ .kvt/veskery/cache-agent/.session-cache (40 bytes)"}},
};

INSTANTIATE_TEST_SUITE_P(Report, RunChangesShown, testing::ValuesIn(kRunChanges),
                         [](const auto& info) {
                             return row_name(info.param.fault, info.param.case_name);
                         });
#ifndef _WIN32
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

// A process the hook started that left the hook's process group (setsid) lives on after the kill
// at the limit; the message claims only what the kill reached, and that was killed.
TEST(BoundedRuns, AProcessThatLeftTheGroupOutlivesAKillThatNamesTheGroup) {
    const FaultProcesses processes;
    const std::filesystem::path temp = processes.folder() / "tmp";
    const ProgramRun run = run_check_program(
        kFaultyCheckProgram, {filter_for(kNoMessages), "--hook_timeout=10"},
        with_temp_in(temp,
                     {{"HOOK_FAULT", "check-hang-sleeper-own-session"}, processes.variable()}));
    // Far past the hook's start and its sleeper's report, so that both are listed by the kill.
    expect_stopped(run, kNoMessages,
                   "failed to wait on hook-check: no exit within 10 s; the hook's process group "
                   "was killed",
                   1);
    const std::vector<FaultProcess> listed = processes.listed();
    ASSERT_EQ(listed.size(), 2u) << "the fault hook and its sleeper in a session of its own";
    EXPECT_EQ(processes.alive_after(kKillGrace), std::vector<FaultProcess>{listed[1]})
        << "the hook must be killed, the sleeper outside its group not";
    kill_fault_process(listed[1]);
    EXPECT_EQ(processes.alive_after(kKillGrace), std::vector<FaultProcess>{});
    EXPECT_TRUE(is_empty_folder(temp)) << "a sandbox home was left behind";
}
#endif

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
    // A run that never started changed nothing, and its block says so.
    EXPECT_TRUE(kit::contains(run.output, "\n  changed: nothing\n")) << run.output;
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
