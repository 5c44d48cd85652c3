// The sandbox home: its layout and bytes, its uniqueness and its removal.
#include <gtest/gtest.h>

#include <filesystem>

#include "kit/core/checks.hpp"
#include "kit/core/hook_exe_path.hpp"
#include "kit/invocation/hook_run.hpp"
#include "kit/sandbox/sandbox_home.hpp"
#include "tests/kit/kit_fixture.hpp"

namespace {

namespace fs = std::filesystem;
using kit_test::entries;
using kit_test::expect_passes;
using kit_test::read_bytes;

TEST(SandboxHome, StartsWithTheHostSettingsOnly) {
    expect_passes([] {
        const kit::SandboxHome home = kit::create_sandbox_home("/opt/hooks/bin/vesk");
        const std::string name = kit::path_to_utf8(home.path().filename());
        EXPECT_EQ(name.size(), 10u);
        EXPECT_TRUE(name.starts_with(".tmp")) << name;
        EXPECT_EQ(name.find_first_not_of(
                      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789", 4),
                  std::string::npos)
            << name;
        fs::path temp = fs::temp_directory_path();
        if (!temp.has_filename()) {
            temp = temp.parent_path();  // Windows ends it in a separator, which its stat rejects
        }
        EXPECT_TRUE(fs::equivalent(home.path().parent_path(), temp));

        EXPECT_EQ(entries(home.path()), (std::set<std::string>{".claude"}));
        EXPECT_EQ(entries(home.path() / ".claude"),
                  (std::set<std::string>{"settings.json", "LIVE_AGENT_IDS.json"}));
        EXPECT_EQ(read_bytes(home.path() / ".claude" / "settings.json"),
                  R"({"env":{"VESK":"/opt/hooks/bin/vesk","LIVE":"/opt/hooks/bin/vesk live"},)"
                  R"("hooks":{}})");
        const std::string live = read_bytes(home.path() / ".claude" / "LIVE_AGENT_IDS.json");
        EXPECT_EQ(live, R"({"ids":[],"last_used":""})");
        EXPECT_EQ(live.size(), 25u);
    });
}

TEST(SandboxHome, SettingsCarryTheForwardSlashPath) {
    EXPECT_EQ(kit::host_settings_text(R"(C:\Program Files\vesk\vesk.exe)"),
              R"({"env":{"VESK":"C:/Program Files/vesk/vesk.exe",)"
              R"("LIVE":"C:/Program Files/vesk/vesk.exe live"},"hooks":{}})");
}

TEST(SandboxHome, TwoHomesDiffer) {
    expect_passes([] {
        const kit::SandboxHome first = kit::create_sandbox_home();
        const kit::SandboxHome second = kit::create_sandbox_home();
        EXPECT_NE(first.path(), second.path());
        EXPECT_EQ(entries(second.path()), (std::set<std::string>{".claude"}));
    });
}

TEST(SandboxHome, MoveLeavesOneOwner) {
    fs::path path;
    expect_passes([&] {
        kit::SandboxHome first = kit::create_sandbox_home();
        path = first.path();
        kit::SandboxHome second = std::move(first);
        EXPECT_TRUE(first.path().empty());
        EXPECT_EQ(second.path(), path);
        EXPECT_TRUE(fs::exists(path));
    });
    EXPECT_FALSE(fs::exists(path));
}

// A child fills the home with folders and files; release removes all of it, whether the case
// returns or stops half-way.
class SandboxRelease : public testing::TestWithParam<bool> {};

TEST_P(SandboxRelease, RemovesWhatAChildLeft) {
    const bool stop_half_way = GetParam();
    fs::path path;
    const kit::CaseRecord outcome = kit::run_case([&] {
        const kit::SandboxHome home = kit::create_sandbox_home();
        path = home.path();
        kit::require(kit::write_file(home.path() / "child-mode", "fill"));
        const kit::HookRun run = kit::run_hook_check(home.path(), "test-session-fill");
        kit::check_eq(run.exit_code, 0, {"fill failed: ", run.stderr_text});
        kit::check_that(fs::exists(home.path() / "dir2" / "nested" / "file4"), "not filled");
        kit::check_that(!stop_half_way, "stopped half-way");
    });
    EXPECT_EQ(outcome.passed(), !stop_half_way) << outcome.stop_message;
    ASSERT_FALSE(path.empty());
    EXPECT_FALSE(fs::exists(path));
}

INSTANTIATE_TEST_SUITE_P(Sandbox, SandboxRelease, testing::Bool(),
                         [](const auto& info) { return info.param ? "stopped" : "passed"; });

TEST(SandboxHome, StopReportListsTheTree) {
    const kit::CaseRecord outcome = kit::run_case([] {
        const kit::SandboxHome home = kit::create_sandbox_home();
        kit::require(kit::write_file(home.path() / "marker", "12345"));
        kit::check_that(false, "stop");
    });
    EXPECT_NE(kit::case_details(outcome).find(".claude/settings.json"), std::string::npos)
        << kit::case_details(outcome);
    EXPECT_NE(kit::case_details(outcome).find("marker  5 bytes"), std::string::npos)
        << kit::case_details(outcome);
}

}  // namespace
