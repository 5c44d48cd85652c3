// The session cache when many sessions start at once, and after runs that were killed.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <thread>
#include <vector>

#include "kit/files/file_io.hpp"
#include "tests/hook/vesk_fixture.hpp"

namespace hook_test {
namespace {
namespace fs = std::filesystem;

class SessionCacheFile : public VeskTest {};

std::string agent_of(int index) {
    return "cache-agent-" + std::to_string(index);
}
std::string session_of(int index) {
    return "test-session-cache-" + std::to_string(800 + index);
}

TEST_F(SessionCacheFile, KeepsEveryEntryWhenManySessionsAreLookedUpAtOnce) {
    constexpr int kSessions = 32;
    for (int index = 0; index < kSessions; ++index) {
        add_perch(agent_of(index), session_of(index));
    }
    std::vector<VeskRun> runs(kSessions);
    std::vector<std::thread> threads;
    for (int index = 0; index < kSessions; ++index) {
        threads.emplace_back([&, index] {
            try {
                runs[index] = hook("hook-check", session_of(index));
            } catch (const std::exception& error) {
                runs[index].err = error.what();
            }
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }

    const auto cache = nlohmann::json::parse(read_bytes(perches() / ".session-cache"));
    for (int index = 0; index < kSessions; ++index) {
        EXPECT_EQ(runs[index].exit_code, 0) << index;
        EXPECT_EQ(runs[index].err, "") << index;
        EXPECT_EQ(cache.value(session_of(index), ""), agent_of(index)) << cache.dump();
    }
}

TEST_F(SessionCacheFile, TemporaryFilesOfKilledRunsAreRemovedByTheNextStore) {
    add_perch("cache-agent", "test-session-cache-850");
    const fs::path leftover = perches() / ".session-cache.00c0ffee00c0ffee.tmp";
    const fs::path unrelated = perches() / ".session-cache.notes.tmp";
    write_bytes(leftover, R"({"half":)");
    write_bytes(unrelated, "not ours");

    const VeskRun run = hook("hook-check", "test-session-cache-850");
    EXPECT_EQ(run.exit_code, 0);
    EXPECT_EQ(run.err, "");
    EXPECT_FALSE(kit::path_exists(leftover));
    EXPECT_TRUE(kit::path_exists(unrelated));
    EXPECT_NE(read_bytes(perches() / ".session-cache").find("test-session-cache-850"),
              std::string::npos);
}

}  // namespace
}  // namespace hook_test
