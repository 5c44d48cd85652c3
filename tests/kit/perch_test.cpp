// The agent's perch and its description file.
#include "kit/perch/perch.hpp"

#include <gtest/gtest.h>

#include <filesystem>

#include "kit/core/checks.hpp"
#include "kit/sandbox/sandbox_home.hpp"
#include "tests/kit/kit_fixture.hpp"

namespace {

namespace fs = std::filesystem;
using kit_test::entries;
using kit_test::expect_passes;
using kit_test::read_bytes;

TEST(PerchInfo, IsCompactJsonInOrder) {
    EXPECT_EQ(kit::perch_info_text("idle-agent", "test-session-idle-003", 512),
              R"({"vesk_id":"idle-agent","started":"12:00:00 PDT","mode":"listen","pid":512,)"
              R"("session_id":"test-session-idle-003","state":"listener"})");
    EXPECT_EQ(kit::perch_info_text("a\"b", "s\\\x01", 4294967295u),
              R"({"vesk_id":"a\"b","started":"12:00:00 PDT","mode":"listen","pid":4294967295,)"
              R"("session_id":"s\\\u0001","state":"listener"})");
}

TEST(CreatePerch, BuildsTheLayoutInAFreshHome) {
    expect_passes([] {
        const kit::SandboxHome home = kit::create_sandbox_home();
        const fs::path perch = kit::create_perch(home.path(), "idle-agent", "test-session-1");
        EXPECT_EQ(perch, home.path() / ".kvt" / "veskery" / "idle-agent");
        EXPECT_EQ(entries(home.path() / ".kvt" / "veskery"), (std::set<std::string>{"idle-agent"}));
        EXPECT_EQ(entries(perch), (std::set<std::string>{"inbox", "info.json", "ready"}));
        EXPECT_TRUE(fs::is_directory(perch / "inbox"));
        EXPECT_TRUE(fs::is_empty(perch / "inbox"));
        EXPECT_EQ(fs::file_size(perch / "ready"), 0u);
        EXPECT_EQ(read_bytes(perch / "info.json"),
                  kit::perch_info_text("idle-agent", "test-session-1", kit::current_process_id()));
    });
}

TEST(CreatePerch, SecondCallReplacesInfoAndReadyOnly) {
    expect_passes([] {
        const kit::SandboxHome home = kit::create_sandbox_home();
        const fs::path perch = kit::create_perch(home.path(), "agent", "first-session");
        kit::require(kit::write_file(perch / "ready", "stale"));
        kit::require(kit::write_file(perch / ".idle-ready", "kept"));
        kit::require(kit::write_file(perch / "inbox" / "1-99999.msg", "kept"));

        kit::create_perch(home.path(), "agent", "second-session");
        EXPECT_EQ(read_bytes(perch / "info.json"),
                  kit::perch_info_text("agent", "second-session", kit::current_process_id()));
        EXPECT_EQ(fs::file_size(perch / "ready"), 0u);
        EXPECT_EQ(read_bytes(perch / ".idle-ready"), "kept");
        EXPECT_EQ(read_bytes(perch / "inbox" / "1-99999.msg"), "kept");
    });
}

TEST(CreatePerch, FailureStopsWithTheGenericText) {
    const kit::CaseRecord outcome = kit::run_case([] {
        const kit::SandboxHome home = kit::create_sandbox_home();
        kit::require(kit::write_file(home.path() / ".kvt", "a file where a folder belongs"));
        kit::create_perch(home.path(), "agent", "session");
    });
    ASSERT_FALSE(outcome.passed());
    EXPECT_TRUE(outcome.stop_message.starts_with(std::string(kit::kUnexpectedFailure) + ": "))
        << outcome.stop_message;
}

}  // namespace
