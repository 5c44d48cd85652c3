// Bad input: each problem is one "vesk: " line on standard error, the right exit status, and a
// perch left as it was.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <memory>

#ifdef __linux__
#include <sys/wait.h>
#endif

#include "kit/core/hook_exe_path.hpp"
#include "kit/files/file_io.hpp"
#include "kit/files/path_text.hpp"
#include "tests/hook/hook_output_decoder.hpp"
#include "tests/hook/vesk_fixture.hpp"

namespace hook_test {
namespace {
namespace fs = std::filesystem;

constexpr std::string_view kAgent = "bad-input-agent";
constexpr std::string_view kSession = "test-session-bad-input-201";

class HookArguments : public VeskTest {};
class CommandLine : public VeskTest {};
class SpoolFailure : public VeskTest {};

// How a case prepares the perch before the run.
using PerchSetup = std::function<void(const fs::path& data_home, const fs::path& perch)>;

void nothing(const fs::path&, const fs::path&) {}

void corrupt_spool(const fs::path&, const fs::path& perch) {
    write_bytes(perch / "spool.db", "this is not a SQLite database, just some text");
}

void spool_is_a_folder(const fs::path&, const fs::path& perch) {
    fs::create_directories(perch / "spool.db" / "inner");
}

// --- hook-check and hook-idle: always exit 0 -------------------------------------------------

struct HookCase {
    const char* name;
    const char* command;
    std::string_view session_in_environment;
    std::string_view event;
    PerchSetup setup;
    std::string_view error_text;  // occurs in the error line
};

// Shown in test names instead of the bytes of the struct.
void PrintTo(const HookCase& c, std::ostream* out) {
    *out << c.name;
}

class HookBadInput : public VeskTest, public testing::WithParamInterface<HookCase> {};

TEST_P(HookBadInput, ReportsOneLineExitsZeroAndLeavesThePerchAlone) {
    const HookCase& c = GetParam();
    const fs::path perch = add_perch(kAgent, kSession);
    c.setup(data_home(), perch);
    const auto before = snapshot(perch);

    const VeskRun run = run_vesk(environment(c.session_in_environment), {c.command}, c.event);
    EXPECT_EQ(run.exit_code, 0);
    EXPECT_EQ(run.out, "");
    EXPECT_TRUE(is_one_error_line(run.err)) << run.err;
    EXPECT_NE(run.err.find(c.error_text), std::string::npos) << run.err;
    EXPECT_LT(run.err.size(), 300u) << "an outside value was quoted whole";
    EXPECT_EQ(snapshot(perch), before);
}

// Values of any length from outside are quoted shortened. (A Windows command line ends at
// 32767 characters.)
const std::string kHugeSession = "test-session-" + std::string(20000, 'x');
const std::string kHugeAgentId(20000, '%');
const std::string kLongAgentId(300, 'a');

const HookCase kHookCases[] = {
    {"CheckMalformedEvent", "hook-check", "", R"({"session_id":)", nothing, "not valid JSON"},
    {"IdleMalformedEvent", "hook-idle", "", "session_id=x", nothing, "not valid JSON"},
    {"CheckEventNotAnObject", "hook-check", "", R"(["test-session-bad-input-201"])", nothing,
     "not a JSON object"},
    {"CheckNoSessionId", "hook-check", "", "{}", nothing, "no session id"},
    {"IdleNoSessionId", "hook-idle", "", R"({"hook_event_name":"Stop"})", nothing, "no session id"},
    {"CheckSessionIdNotText", "hook-check", "", R"({"session_id":201})", nothing, "no session id"},
    {"IdleEmptySessionId", "hook-idle", "", R"({"session_id":""})", nothing, "no session id"},
    {"CheckUnknownSession", "hook-check", "test-session-nobody-299", "{}", nothing,
     "no perch names session \"test-session-nobody-299\""},
    {"IdleUnknownSession", "hook-idle", "test-session-nobody-299", "{}", nothing,
     "no perch names session"},
    {"IdleSessionThatLooksLikeAPath", "hook-idle", "../bad-input-agent", "{}", nothing,
     "no perch names session"},
    {"CheckHugeUnknownSession", "hook-check", kHugeSession, "{}", nothing,
     "no perch names session \"test-session-xxx"},
    {"CheckCorruptSpool", "hook-check", kSession, "{}", corrupt_spool, "not a database"},
    {"CheckUnreadableSpool", "hook-check", kSession, "{}", spool_is_a_folder, "spool"},
};

INSTANTIATE_TEST_SUITE_P(Cases, HookBadInput, testing::ValuesIn(kHookCases),
                         [](const auto& info) { return std::string(info.param.name); });

// The argument case needs its own command line.
TEST_F(HookArguments, HookCheckWithAnArgumentDoesNothing) {
    const fs::path perch = add_perch(kAgent, kSession);
    write_bytes(perch / ".idle-ready", "");
    const VeskRun run = run_vesk(environment(kSession), {"hook-check", "extra"}, "{}");
    EXPECT_EQ(run.exit_code, 0);
    EXPECT_TRUE(is_one_error_line(run.err)) << run.err;
    EXPECT_TRUE(kit::path_exists(perch / ".idle-ready"));
}

// --- deliver: a command for people and scripts, non-zero on failure ---------------------------

struct DeliverCase {
    const char* name;
    std::vector<std::string> arguments;
    PerchSetup setup;
    int exit_code;
    std::string_view error_text;
};

// Shown in test names instead of the bytes of the struct.
void PrintTo(const DeliverCase& c, std::ostream* out) {
    *out << c.name;
}

class DeliverBadInput : public VeskTest, public testing::WithParamInterface<DeliverCase> {};

TEST_P(DeliverBadInput, ReportsOneLineExitsNonZeroAndWritesNothing) {
    const DeliverCase& c = GetParam();
    const fs::path perch = add_perch(kAgent, kSession);
    fs::create_directories(data_home() / "outside");  // where a "../outside" id would lead
    c.setup(data_home(), perch);
    const auto before = snapshot(data_home());

    const VeskRun run = run_vesk(environment(), c.arguments, "");
    EXPECT_EQ(run.exit_code, c.exit_code);
    EXPECT_EQ(run.out, "");
    EXPECT_TRUE(is_one_error_line(run.err)) << run.err;
    EXPECT_NE(run.err.find(c.error_text), std::string::npos) << run.err;
    EXPECT_LT(run.err.size(), 300u) << "an outside value was quoted whole";
    EXPECT_EQ(snapshot(data_home()), before);
}

const std::string kAgentId(kAgent);

const DeliverCase kDeliverCases[] = {
    {"NoArguments", {"deliver"}, nothing, 2, "needs an agent id and a sender"},
    {"NoSender", {"deliver", kAgentId}, nothing, 2, "needs an agent id and a sender"},
    {"ExtraArgument", {"deliver", kAgentId, "sender", "extra"}, nothing, 2, "takes only"},
    {"EmptyAgentId", {"deliver", "", "sender"}, nothing, 2, "invalid agent id \"\""},
    {"DotAgentId", {"deliver", ".", "sender"}, nothing, 2, "invalid agent id"},
    {"DotDotAgentId", {"deliver", "..", "sender"}, nothing, 2, "invalid agent id"},
    {"AgentIdLeavingThePerches",
     {"deliver", "../outside", "sender"},
     nothing,
     2,
     "invalid agent id"},
    {"AgentIdWithSeparator",
     {"deliver", "bad-input-agent/inbox", "sender"},
     nothing,
     2,
     "invalid agent id"},
    {"AgentIdWithBackslash", {"deliver", "..\\outside", "sender"}, nothing, 2, "invalid agent id"},
    {"AgentIdWithSpace", {"deliver", "bad input", "sender"}, nothing, 2, "invalid agent id"},
    {"AgentIdWithNonAscii", {"deliver", "agent\xC3\xA9", "sender"}, nothing, 2, "invalid agent id"},
    {"EmptySender", {"deliver", kAgentId, ""}, nothing, 2, "sender must not be empty"},
    {"AgentIdTooLongForAFolder",
     {"deliver", kLongAgentId, "sender"},
     nothing,
     2,
     "is too long for a folder name: 300 characters, at most 255"},
    {"HugeInvalidAgentId", {"deliver", kHugeAgentId, "sender"}, nothing, 2, "invalid agent id"},
    {"AgentWithoutPerch",
     {"deliver", "nobody-agent", "sender"},
     nothing,
     1,
     "no perch for agent \"nobody-agent\""},
    {"CorruptSpool", {"deliver", kAgentId, "sender"}, corrupt_spool, 1, "not a database"},
    {"UnreadableSpool", {"deliver", kAgentId, "sender"}, spool_is_a_folder, 1, "spool"},
};

INSTANTIATE_TEST_SUITE_P(Cases, DeliverBadInput, testing::ValuesIn(kDeliverCases),
                         [](const auto& info) { return std::string(info.param.name); });

// --- the command line itself ------------------------------------------------------------------

TEST_F(CommandLine, AnUnknownCommandPrintsUsageAndExitsTwo) {
    for (const std::vector<std::string>& arguments :
         {std::vector<std::string>{}, std::vector<std::string>{"hook-poll"}}) {
        const VeskRun run = run_vesk(environment(), arguments, "");
        EXPECT_EQ(run.exit_code, 2);
        EXPECT_EQ(run.out, "");
        EXPECT_TRUE(run.err.starts_with("vesk: ")) << run.err;
        EXPECT_NE(run.err.find("usage: vesk"), std::string::npos) << run.err;
    }
}

TEST_F(CommandLine, HelpAndVersionPrintToStandardOutput) {
    const VeskRun help = run_vesk(environment(), {"--help"}, "");
    EXPECT_EQ(help.exit_code, 0);
    EXPECT_TRUE(help.out.starts_with("usage: vesk")) << help.out;
    for (const char* text : {"hook-check", "hook-idle", "deliver", "waits up to 120 s"}) {
        EXPECT_NE(help.out.find(text), std::string::npos) << text;
    }
    EXPECT_EQ(help.err, "");

    const VeskRun version = run_vesk(environment(), {"--version"}, "");
    EXPECT_EQ(version.exit_code, 0);
    EXPECT_TRUE(version.out.starts_with("vesk ")) << version.out;
    EXPECT_EQ(version.out.find('\n'), version.out.size() - 1) << version.out;
    EXPECT_EQ(version.err, "");
}

// --- a spool that stays locked, and output that cannot be written -----------------------------

struct DatabaseCloser {
    void operator()(sqlite3* db) const { sqlite3_close(db); }
};

TEST_F(SpoolFailure, HookCheckGivesUpOnALockHeldPastTheBusyTimeoutAndMarksNothing) {
    const fs::path perch = add_perch(kAgent, kSession);
    seed_spool_message(perch, "friend", "held back", 0, 0);
    write_bytes(perch / ".has-messages", "");

    sqlite3* raw = nullptr;
    ASSERT_EQ(sqlite3_open(kit::path_to_utf8(perch / "spool.db").c_str(), &raw), SQLITE_OK);
    std::unique_ptr<sqlite3, DatabaseCloser> locker(raw);
    ASSERT_EQ(sqlite3_exec(locker.get(), "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);

    const auto started = std::chrono::steady_clock::now();
    const VeskRun blocked = hook("hook-check", kSession);
    const auto waited = std::chrono::steady_clock::now() - started;
    EXPECT_EQ(blocked.exit_code, 0);
    EXPECT_EQ(blocked.out, "");
    EXPECT_TRUE(is_one_error_line(blocked.err)) << blocked.err;
    EXPECT_NE(blocked.err.find("timed out after 5 s waiting for the spool"), std::string::npos)
        << blocked.err;
    EXPECT_GE(waited, std::chrono::milliseconds(4500)) << "gave up before the busy timeout";
    EXPECT_TRUE(kit::path_exists(perch / ".has-messages"));

    locker.reset();  // ends the transaction
    ASSERT_EQ(spool_rows(perch).at(0).delivered, 0);
    const VeskRun freed = hook("hook-check", kSession);
    const std::vector<DecodedMessage> expected{{"friend", "held back"}};
    EXPECT_EQ(decode_hook_output(freed.out), expected);
}

#ifdef __linux__
// /dev/full fails every write, the surest way to make the hook output fail.
TEST_F(SpoolFailure, HookCheckWhoseOutputFailsLeavesTheMessagePending) {
    const fs::path perch = add_perch(kAgent, kSession);
    seed_spool_message(perch, "friend", "must not be lost", 0, 0);
    write_bytes(perch / ".has-messages", "");

    const std::string command = "KVT_HOME='" + kit::path_to_utf8(data_home()) +
                                "' VESK_SESSION_ID='" + std::string(kSession) + "' '" +
                                kit::path_to_utf8(kit::hook_exe_path()) +
                                "' hook-check </dev/null >/dev/full 2>/dev/null";
    const int status = std::system(command.c_str());
    ASSERT_NE(status, -1);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    ASSERT_EQ(spool_rows(perch).at(0).delivered, 0) << "marked delivered but never printed";
    EXPECT_TRUE(kit::path_exists(perch / ".has-messages"));

    const VeskRun retry = hook("hook-check", kSession);
    const std::vector<DecodedMessage> expected{{"friend", "must not be lost"}};
    EXPECT_EQ(decode_hook_output(retry.out), expected);
}
#endif

}  // namespace
}  // namespace hook_test
