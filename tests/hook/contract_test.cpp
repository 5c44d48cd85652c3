// What the host and the check program rely on, run against the built vesk.
#include <gtest/gtest.h>

#include <chrono>
#include <nlohmann/json.hpp>

#include "kit/files/file_io.hpp"
#include "kit/files/path_text.hpp"
#include "tests/hook/hook_output_decoder.hpp"
#include "tests/hook/vesk_fixture.hpp"

namespace hook_test {
namespace {
namespace fs = std::filesystem;
using kit::path_exists;

constexpr std::string_view kAgent = "contract-agent";
constexpr std::string_view kSession = "test-session-contract-101";

class HookIdle : public VeskTest {};
class Deliver : public VeskTest {};
class SessionLookup : public VeskTest {};

std::int64_t unix_seconds() {
    return std::chrono::duration_cast<std::chrono::seconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

class HookCheck : public VeskTest {
  protected:
    fs::path perch = add_perch(kAgent, kSession);
};

TEST_F(HookCheck, WithNothingWaitingPrintsNothingAndCreatesNoSpool) {
    const VeskRun run = hook("hook-check", kSession);
    EXPECT_EQ(run.exit_code, 0);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, "");
    EXPECT_FALSE(path_exists(perch / "spool.db"));
}

TEST_F(HookCheck, ClearsIdleReady) {
    write_bytes(perch / ".idle-ready", "");
    const VeskRun run = hook("hook-check", kSession);
    EXPECT_EQ(run.exit_code, 0);
    EXPECT_FALSE(path_exists(perch / ".idle-ready"));
}

TEST_F(HookCheck, PrintsPendingRowsInOrderMarksThemDeliveredAndClearsHasMessages) {
    seed_spool_message(perch, "friend", "first message", 0, 0);
    seed_spool_message(perch, "other", "second message", 0, 0);
    write_bytes(perch / ".has-messages", "");

    const VeskRun run = hook("hook-check", kSession);
    EXPECT_EQ(run.exit_code, 0);
    EXPECT_EQ(run.err, "");
    const std::vector<DecodedMessage> expected{{"friend", "first message"},
                                               {"other", "second message"}};
    EXPECT_EQ(decode_hook_output(run.out), expected);
    EXPECT_FALSE(path_exists(perch / ".has-messages"));
    const std::vector<SpoolRow> rows = spool_rows(perch);
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].delivered, 1);
    EXPECT_EQ(rows[1].delivered, 1);

    const VeskRun again = hook("hook-check", kSession);
    EXPECT_EQ(again.exit_code, 0);
    EXPECT_EQ(again.out, "") << "a delivered message was printed a second time";
}

TEST_F(HookCheck, LeavesExpiredRowsUndeliveredAndPrintsTheRest) {
    const std::int64_t now = unix_seconds();
    seed_spool_message(perch, "a", "expired long ago", 0, 60);
    seed_spool_message(perch, "b", "still fresh", now, 3600);
    seed_spool_message(perch, "c", "never expires", 0, 0);
    write_bytes(perch / ".has-messages", "");

    const VeskRun run = hook("hook-check", kSession);
    EXPECT_EQ(run.exit_code, 0);
    const std::vector<DecodedMessage> expected{{"b", "still fresh"}, {"c", "never expires"}};
    EXPECT_EQ(decode_hook_output(run.out), expected);
    const std::vector<SpoolRow> rows = spool_rows(perch);
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[0].delivered, 0);
    EXPECT_EQ(rows[1].delivered, 1);
    EXPECT_EQ(rows[2].delivered, 1);
    EXPECT_FALSE(path_exists(perch / ".has-messages")) << "an expired row is not pending";
}

TEST_F(HookCheck, WithAnEmptySpoolFilePrintsNothing) {
    // A deliver that has just created the file may not have made the table yet.
    write_bytes(perch / "spool.db", "");
    const VeskRun run = hook("hook-check", kSession);
    EXPECT_EQ(run.exit_code, 0);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, "");
}

TEST_F(HookIdle, HookIdleSetsIdleReadyAndLeavesInboxAndSpoolAlone) {
    const fs::path perch = add_perch(kAgent, kSession);
    write_bytes(perch / "inbox" / "1-99999.msg", "__REPLY_TO__:late-sender\nLate message");
    seed_spool_message(perch, "friend", "waiting", 0, 0);
    write_bytes(perch / ".has-messages", "");
    const auto inbox_before = snapshot(perch / "inbox");

    const VeskRun run = hook("hook-idle", kSession);
    EXPECT_EQ(run.exit_code, 0);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, "");
    EXPECT_TRUE(path_exists(perch / ".idle-ready"));
    EXPECT_EQ(snapshot(perch / "inbox"), inbox_before);
    EXPECT_TRUE(path_exists(perch / ".has-messages"));
    const std::vector<SpoolRow> rows = spool_rows(perch);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].delivered, 0);

    const VeskRun twice = hook("hook-idle", kSession);
    EXPECT_EQ(twice.exit_code, 0);
    EXPECT_EQ(twice.err, "") << "an existing .idle-ready is no error";
}

TEST_F(Deliver, DeliverSpoolsTheBodyThenRaisesHasMessagesForTheNextHookCheck) {
    const fs::path perch = add_perch(kAgent, kSession);
    const std::int64_t before = unix_seconds();
    const VeskRun delivered = deliver(kAgent, "test-sender", "Chain test message\n");
    const std::int64_t after = unix_seconds();
    EXPECT_EQ(delivered.exit_code, 0) << delivered.err;
    EXPECT_EQ(delivered.out, "");
    EXPECT_EQ(delivered.err, "");
    EXPECT_TRUE(path_exists(perch / ".has-messages"));

    const std::vector<SpoolRow> rows = spool_rows(perch);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].from_id, "test-sender");
    EXPECT_EQ(rows[0].body, "Chain test message\n");
    EXPECT_GE(rows[0].created_at, before);
    EXPECT_LE(rows[0].created_at, after);
    EXPECT_EQ(rows[0].ttl_seconds, 0);
    EXPECT_EQ(rows[0].delivered, 0);

    const VeskRun checked = hook("hook-check", kSession);
    EXPECT_EQ(checked.exit_code, 0);
    const std::vector<DecodedMessage> expected{{"test-sender", "Chain test message\n"}};
    EXPECT_EQ(decode_hook_output(checked.out), expected);
    EXPECT_FALSE(path_exists(perch / ".has-messages"));
}

TEST_F(SessionLookup, HookCheckRecordsTheSessionInTheCacheAndKeepsOtherEntries) {
    add_perch(kAgent, kSession);
    write_bytes(perches() / ".session-cache", R"({"test-session-other-102":"other-agent"})");

    const VeskRun run = hook("hook-check", kSession);
    EXPECT_EQ(run.exit_code, 0);
    const auto cache = nlohmann::json::parse(read_bytes(perches() / ".session-cache"));
    const nlohmann::json expected = {{"test-session-other-102", "other-agent"},
                                     {std::string(kSession), std::string(kAgent)}};
    EXPECT_EQ(cache, expected);
    for (const auto& entry : fs::directory_iterator(perches())) {
        EXPECT_FALSE(entry.path().extension() == ".tmp")
            << "temporary file left behind: " << kit::path_to_utf8(entry.path());
    }
}

TEST_F(SessionLookup, AStaleCacheEntryIsCorrectedFromThePerches) {
    const fs::path stale = add_perch("old-agent", "test-session-old-103");
    const fs::path perch = add_perch(kAgent, kSession);
    write_bytes(perches() / ".session-cache", R"({"test-session-contract-101":"old-agent"})");

    const VeskRun run = hook("hook-idle", kSession);
    EXPECT_EQ(run.exit_code, 0);
    EXPECT_TRUE(path_exists(perch / ".idle-ready"));
    EXPECT_FALSE(path_exists(stale / ".idle-ready"));
    const auto cache = nlohmann::json::parse(read_bytes(perches() / ".session-cache"));
    EXPECT_EQ(cache, (nlohmann::json{{std::string(kSession), std::string(kAgent)}}));
}

TEST_F(SessionLookup, ACacheEntryIsTrustedWhileItsPerchNamesTheSession) {
    // Two perches claim the session; the cache picks the one that the name order would not.
    add_perch("a-agent", kSession);
    const fs::path cached = add_perch("z-agent", kSession);
    write_bytes(perches() / ".session-cache", R"({"test-session-contract-101":"z-agent"})");

    const VeskRun run = hook("hook-idle", kSession);
    EXPECT_EQ(run.exit_code, 0);
    EXPECT_TRUE(path_exists(cached / ".idle-ready"));
    EXPECT_FALSE(path_exists(perches() / "a-agent" / ".idle-ready"));
}

TEST_F(SessionLookup, ACacheEntryThatIsNoAgentIdIsNeverFollowed) {
    // A folder outside the perches that names the session, and a cache entry pointing at it.
    const fs::path outside = data_home() / "outside";
    fs::create_directories(outside);
    write_bytes(outside / "info.json",
                R"({"vesk_id":"outside","session_id":"test-session-contract-101"})");
    fs::create_directories(perches());
    write_bytes(perches() / ".session-cache", R"({"test-session-contract-101":"../outside"})");

    const VeskRun run = hook("hook-idle", kSession);
    EXPECT_EQ(run.exit_code, 0);
    EXPECT_TRUE(is_one_error_line(run.err)) << run.err;
    EXPECT_FALSE(path_exists(outside / ".idle-ready"));
}

TEST_F(SessionLookup, TheSessionComesFromTheEventWhenTheEnvironmentHasNone) {
    const fs::path perch = add_perch(kAgent, kSession);
    const VeskRun run =
        run_vesk(environment(""), {"hook-idle"},
                 R"({"session_id":"test-session-contract-101","hook_event_name":"Stop"})");
    EXPECT_EQ(run.exit_code, 0);
    EXPECT_EQ(run.err, "");
    EXPECT_TRUE(path_exists(perch / ".idle-ready"));
}

TEST_F(SessionLookup, TheEnvironmentSessionWinsOverTheEvent) {
    const fs::path perch = add_perch(kAgent, kSession);
    const fs::path other = add_perch("other-agent", "test-session-other-102");
    const VeskRun run = run_vesk(environment(kSession), {"hook-idle"},
                                 R"({"session_id":"test-session-other-102"})");
    EXPECT_EQ(run.exit_code, 0);
    EXPECT_TRUE(path_exists(perch / ".idle-ready"));
    EXPECT_FALSE(path_exists(other / ".idle-ready"));
}

// Which variable names the data home: KVT_HOME first, then HOME, then USERPROFILE.
struct DataHomeCase {
    const char* name;
    bool kvt_home;
    bool home;
    bool user_profile;
};

// Shown in test names instead of the bytes of the struct.
void PrintTo(const DataHomeCase& c, std::ostream* out) {
    *out << c.name;
}

class DataHome : public VeskTest, public testing::WithParamInterface<DataHomeCase> {};

TEST_P(DataHome, IsFoundThroughTheFirstVariableSet) {
    const DataHomeCase& c = GetParam();
    const fs::path perch = add_perch(kAgent, kSession);
    // Every variable that is set but should lose points at a folder without the perch.
    const std::string decoy = kit::path_to_utf8(home() / "decoy");
    const std::string real_home = kit::path_to_utf8(home());
    VeskEnvironment env;
    env.session_id = kSession;
    env.kvt_home = c.kvt_home ? kit::path_to_utf8(data_home()) : "";
    env.home = c.home ? (c.kvt_home ? decoy : real_home) : "";
    env.user_profile = c.user_profile ? (c.kvt_home || c.home ? decoy : real_home) : "";

    const VeskRun run = run_vesk(env, {"hook-idle"}, "");
    EXPECT_EQ(run.exit_code, 0);
    EXPECT_EQ(run.err, "");
    EXPECT_TRUE(path_exists(perch / ".idle-ready"));
}

INSTANTIATE_TEST_SUITE_P(Variables, DataHome,
                         testing::Values(DataHomeCase{"KvtHomeOnly", true, false, false},
                                         DataHomeCase{"KvtHomeBeforeHome", true, true, true},
                                         DataHomeCase{"HomeOnly", false, true, false},
                                         DataHomeCase{"HomeBeforeUserProfile", false, true, true},
                                         DataHomeCase{"UserProfileOnly", false, false, true}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace hook_test
