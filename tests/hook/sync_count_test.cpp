// The disk syncs each command makes, counted by strace over the whole vesk process: a sync waits
// for the disk, milliseconds each, and the host waits for hook-check on every tool call. No
// delivery or kill needs one (hook/README.md), so the counts must not creep up.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>

#include "kit/files/file_io.hpp"
#include "tests/hook/hook_output_decoder.hpp"
#include "tests/hook/vesk_fixture.hpp"

namespace hook_test {
namespace {
namespace fs = std::filesystem;

constexpr std::string_view kAgent = "sync-agent";
constexpr std::string_view kSession = "test-session-sync-701";
constexpr const char* kStrace = "/usr/bin/strace";
// Every call that waits for the disk to hold what was written.
constexpr const char* kSyncCalls = "trace=fsync,fdatasync,msync,sync_file_range,syncfs,sync";

// What is in the perch before the counted command runs.
enum class Spool {
    none,          // no spool.db
    from_deliver,  // one message that vesk delivered
    seeded,        // one message seeded as any SQLite user would (rollback journal)
    drained,       // one message delivered and printed already
};

struct SyncCase {
    const char* name;
    Spool spool;
    const char* command;  // "deliver" (of `body_bytes` bytes), "hook-check" or "hook-idle"
    std::size_t body_bytes;
    bool prints;  // whether the command prints a message
    int most_syncs;
};

void PrintTo(const SyncCase& c, std::ostream* out) {
    *out << c.name;
}

// The calls counted in strace's summary, from its "total" line.
int total_calls(const std::string& summary) {
    std::istringstream lines(summary);
    std::string line;
    while (std::getline(lines, line)) {
        std::istringstream fields(line);
        std::string field;
        std::vector<std::string> words;
        while (fields >> field) {
            words.push_back(field);
        }
        if (words.size() >= 2 && words.back() == "total") {
            // "100.00 0.001345 67 20 total": calls come before the name (and errors, if any).
            for (auto word = words.rbegin() + 1; word != words.rend(); ++word) {
                if (word->find('.') == std::string::npos) {
                    return std::stoi(*word);
                }
            }
        }
    }
    return 0;  // strace prints no table when no call was made
}

class SyncCount : public VeskTest, public testing::WithParamInterface<SyncCase> {};

TEST_P(SyncCount, StaysWithinItsBound) {
    const SyncCase& c = GetParam();
    if (!fs::exists(kStrace)) {
        GTEST_SKIP() << "strace is not installed (scripts/install-deps strace)";
    }
    const fs::path perch = add_perch(kAgent, kSession);
    if (c.spool == Spool::from_deliver || c.spool == Spool::drained) {
        ASSERT_EQ(deliver(kAgent, "friend", "waiting").exit_code, 0);
        write_bytes(perch / ".has-messages", "");
    }
    if (c.spool == Spool::drained) {
        ASSERT_EQ(decode_hook_output(hook("hook-check", kSession).out).size(), 1u);
    }
    if (c.spool == Spool::seeded) {
        seed_spool_message(perch, "friend", "waiting", 0, 0);
        write_bytes(perch / ".has-messages", "");
    }

    const fs::path summary = home() / "strace-summary.txt";
    VeskEnvironment traced = environment(kSession);
    traced.run_under = {kStrace, "-f", "-c", "-e", kSyncCalls, "-o", summary.string()};
    // LeakSanitizer cannot work under a tracer; the sanitizer builds run the leak check in every
    // other test.
    traced.extra.push_back({"ASAN_OPTIONS", "detect_leaks=0"});
    const std::string_view command(c.command);
    const VeskRun run =
        command == "deliver"
            ? run_vesk(traced, {"deliver", std::string(kAgent), "tester"},
                       std::string(c.body_bytes, 'x'))
            : run_vesk(traced, {std::string(command)}, hook_event(command, kSession));
    ASSERT_EQ(run.exit_code, 0) << run.err;
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(decode_hook_output(run.out).size(), c.prints ? 1u : 0u) << run.out;

    const std::string table = read_bytes(summary);
    EXPECT_LE(total_calls(table), c.most_syncs) << table;
}

const SyncCase kSyncCases[] = {
    {"DeliverCreatingTheSpool", Spool::none, "deliver", 10, false, 2},
    {"DeliverToAnExistingSpool", Spool::from_deliver, "deliver", 10, false, 2},
    // A log of hundreds of pages, which the deliver copies into the database when it closes.
    {"DeliverOfALargeMessage", Spool::from_deliver, "deliver", 2 << 20, false, 2},
    {"HookCheckDrainingADelivery", Spool::from_deliver, "hook-check", 0, true, 2},
    // The first vesk on a rollback-journal spool switches it to the write-ahead log.
    {"HookCheckDrainingASeededSpool", Spool::seeded, "hook-check", 0, true, 2},
    {"HookCheckWithNothingWaiting", Spool::drained, "hook-check", 0, false, 0},
    {"HookCheckWithoutASpool", Spool::none, "hook-check", 0, false, 0},
    {"HookIdle", Spool::from_deliver, "hook-idle", 0, false, 0},
};

INSTANTIATE_TEST_SUITE_P(Commands, SyncCount, testing::ValuesIn(kSyncCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace hook_test
