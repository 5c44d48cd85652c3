// What an interrupt does to a case's homes held for --keep_sandbox: a case that its kill ends at
// once still keeps nothing. The kill switch here settles the case itself, as a case thread that
// wakes the moment its run is killed does.
#include "kit/runner/case_resources.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <vector>

#include "kit/sandbox/case_homes.hpp"
#include "kit/sandbox/sandbox_home.hpp"

namespace {

namespace fs = std::filesystem;

TEST(CaseResources, AnInterruptedCaseKeepsNoHomeEvenWhenItsKillEndsItAtOnce) {
    kit::CaseResources resources(/*hold_homes=*/true);
    std::optional<kit::SandboxHome> home;
    {
        const kit::CaseSlotScope<kit::CaseHomes> installed(resources.homes());
        home.emplace(kit::create_sandbox_home());
    }
    const fs::path path = home->path();
    home.reset();  // held until the case settles
    ASSERT_TRUE(fs::exists(path));

    std::vector<fs::path> kept;
    resources.child_started(0, {"hook-idle", std::chrono::steady_clock::now(), std::nullopt},
                            [&] { kept = resources.homes().settle(true); });
    resources.interrupt("SIGINT");

    EXPECT_EQ(kept, std::vector<fs::path>{});
    EXPECT_FALSE(fs::exists(path));
    EXPECT_EQ(resources.interruption(), "interrupted by SIGINT; the hook's processes were killed");
}

}  // namespace
