// Others holding the spool: a deliver waits for them far longer than a hook-check, and a
// hook-check whose output nobody reads lets go of the spool in time for a deliver.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <chrono>
#include <memory>
#include <thread>

#include "kit/files/file_io.hpp"
#include "kit/files/path_text.hpp"
#include "tests/hook/hook_output_decoder.hpp"
#include "tests/hook/vesk_fixture.hpp"

namespace hook_test {
namespace {
namespace fs = std::filesystem;
using std::chrono::seconds;
using Clock = std::chrono::steady_clock;

constexpr std::string_view kAgent = "lock-agent";
constexpr std::string_view kSession = "test-session-lock-701";

class SpoolLock : public VeskTest {};

struct DatabaseCloser {
    void operator()(sqlite3* db) const { sqlite3_close(db); }
};

// Waits up to `bound`, far above any load, until another connection holds the write lock of
// `spool`; false if none took it by then. The probe's own lock lasts only a moment, which a
// hook rides out with its busy timeout.
bool write_lock_taken_within(const fs::path& spool, seconds bound) {
    sqlite3* raw = nullptr;
    const int opened =
        sqlite3_open_v2(kit::path_to_utf8(spool).c_str(), &raw, SQLITE_OPEN_READWRITE, nullptr);
    const std::unique_ptr<sqlite3, DatabaseCloser> probe(raw);
    if (opened != SQLITE_OK) {
        return false;
    }
    const auto give_up = Clock::now() + bound;
    while (Clock::now() < give_up) {
        const int begun = sqlite3_exec(probe.get(), "BEGIN IMMEDIATE", nullptr, nullptr, nullptr);
        if (begun == SQLITE_BUSY) {
            return true;
        }
        if (begun == SQLITE_OK) {
            sqlite3_exec(probe.get(), "ROLLBACK", nullptr, nullptr, nullptr);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

TEST_F(SpoolLock, DeliverWaitsForALockHeldPastTheHookCheckBudget) {
    const fs::path perch = add_perch(kAgent, kSession);
    seed_spool_message(perch, "friend", "first", 0, 0);
    sqlite3* raw = nullptr;
    ASSERT_EQ(sqlite3_open(kit::path_to_utf8(perch / "spool.db").c_str(), &raw), SQLITE_OK);
    const std::unique_ptr<sqlite3, DatabaseCloser> locker(raw);
    ASSERT_EQ(sqlite3_exec(locker.get(), "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);

    // Twice the 5 s after which a hook-check gives up, far inside the deliver's 120 s.
    constexpr seconds kHeld{10};
    const auto started = Clock::now();
    std::thread release([&] {
        std::this_thread::sleep_for(kHeld);
        sqlite3_exec(locker.get(), "ROLLBACK", nullptr, nullptr, nullptr);
    });
    const VeskRun run = deliver(kAgent, "friend", "second");
    const auto waited = Clock::now() - started;
    release.join();

    EXPECT_EQ(run.exit_code, 0) << run.err;
    EXPECT_EQ(run.err, "");
    EXPECT_GE(waited, kHeld) << "finished while the lock was held";
    EXPECT_EQ(spool_rows(perch).size(), 2u);
}

TEST_F(SpoolLock, DeliverQueuedBehindAStalledReaderSucceeds) {
    const fs::path perch = add_perch(kAgent, kSession);
    // Far more than any pipe buffers, so the hook-check blocks on its output.
    const std::string big(4 << 20, 'b');
    seed_spool_message(perch, "friend", big, 0, 0);
    write_bytes(perch / ".has-messages", "");

    // The host that never reads: the output stays unread until the deliver has finished.
    kit::ChildProcess stalled =
        start_vesk(environment(kSession), {"hook-check"}, hook_event("hook-check", kSession));
    // It holds the spool while its output waits, for far longer than a deliver takes to start.
    ASSERT_TRUE(write_lock_taken_within(perch / "spool.db", seconds(60)))
        << "the hook-check never took the spool";
    const VeskRun queued = deliver(kAgent, "sender", "queued behind");
    EXPECT_EQ(queued.exit_code, 0) << queued.err;
    EXPECT_EQ(queued.err, "");

    kit::ChildOutput given_up;
    ASSERT_FALSE(stalled.collect(given_up));
    EXPECT_EQ(given_up.exit_code, 0);
    EXPECT_TRUE(is_one_error_line(given_up.err)) << given_up.err;
    EXPECT_NE(given_up.err.find("read no hook output"), std::string::npos) << given_up.err;

    // Nothing was marked for the output that nobody read.
    const VeskRun next = hook("hook-check", kSession);
    const std::vector<DecodedMessage> expected{{"friend", big}, {"sender", "queued behind"}};
    EXPECT_EQ(decode_hook_output(next.out), expected);
    EXPECT_EQ(next.err, "");
    EXPECT_FALSE(kit::path_exists(perch / ".has-messages"));
}

}  // namespace
}  // namespace hook_test
