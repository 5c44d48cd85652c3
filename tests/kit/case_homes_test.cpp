// The one owner of a case's homes: what stays and what goes, for each way a case ends.
#include "kit/sandbox/case_homes.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <optional>

#include "kit/files/directories.hpp"
#include "kit/files/file_io.hpp"
#include "kit/sandbox/home_snapshot.hpp"
#include "kit/sandbox/sandbox_home.hpp"

namespace {

namespace fs = std::filesystem;

enum class Step { none, stop_holding, remove_all };

struct HomesEnd {
    const char* name;
    bool hold;           // the case holds its homes (--keep_sandbox)
    Step after_release;  // what happens between the release and settle()
    bool keep;           // what settle() is asked
    bool home_stays;     // after settle(): the home and its runs folder are still there
    bool copy_written;   // write_beside ran
};

void PrintTo(const HomesEnd& row, std::ostream* out) {
    *out << row.name;
}

class CaseHomesEnds : public testing::TestWithParam<HomesEnd> {};

TEST_P(CaseHomesEnds, KeepAHomeWithItsRunsOnlyWhenHeldAndKept) {
    const HomesEnd& row = GetParam();
    const auto homes = std::make_shared<kit::CaseHomes>(row.hold);
    std::optional<kit::SandboxHome> home;
    {
        const kit::CaseSlotScope<kit::CaseHomes> installed(*homes);
        home.emplace(kit::create_sandbox_home());
    }
    const fs::path path = home->path();
    const fs::path runs = kit::runs_folder_of(path);
    EXPECT_EQ(homes->in_use(), std::vector<fs::path>{path});
    const bool wrote = homes->write_beside([&] {
        ASSERT_FALSE(kit::make_directories(runs));
        ASSERT_FALSE(kit::write_file(runs / "stdin", "input"));
    });
    EXPECT_EQ(wrote, row.copy_written);

    home.reset();
    EXPECT_EQ(homes->in_use(), std::vector<fs::path>{});
    EXPECT_EQ(fs::exists(path), row.hold);
    if (row.after_release == Step::stop_holding) {
        homes->stop_holding();
    } else if (row.after_release == Step::remove_all) {
        homes->remove_all();
    }
    const std::vector<fs::path> kept = homes->settle(row.keep);

    EXPECT_EQ(fs::exists(path), row.home_stays);
    EXPECT_EQ(fs::exists(runs), row.home_stays && row.copy_written);
    EXPECT_EQ(kept, row.home_stays ? std::vector<fs::path>{path} : std::vector<fs::path>{});
    std::filesystem::remove_all(path);
    std::filesystem::remove_all(runs);
}

INSTANTIATE_TEST_SUITE_P(
    Homes, CaseHomesEnds,
    testing::Values(HomesEnd{"not_held", false, Step::none, true, false, false},
                    HomesEnd{"held_and_kept", true, Step::none, true, true, true},
                    HomesEnd{"held_not_kept", true, Step::none, false, false, true},
                    HomesEnd{"held_then_interrupted", true, Step::stop_holding, true, false, true},
                    HomesEnd{"held_then_removed", true, Step::remove_all, true, false, true}),
    [](const testing::TestParamInfo<HomesEnd>& info) { return std::string(info.param.name); });

TEST(CaseHomes, RemoveAllTakesTheHomesInUseAndWritesNothingAfter) {
    const auto homes = std::make_shared<kit::CaseHomes>(true);
    std::optional<kit::SandboxHome> home;
    {
        const kit::CaseSlotScope<kit::CaseHomes> installed(*homes);
        home.emplace(kit::create_sandbox_home());
    }
    const fs::path path = home->path();
    homes->remove_all();
    EXPECT_FALSE(fs::exists(path));
    EXPECT_FALSE(homes->write_beside([] { ADD_FAILURE() << "wrote beside a removed home"; }));
    home.reset();  // its owner removed it already; letting go is harmless
    EXPECT_EQ(homes->settle(true), std::vector<fs::path>{});
}

TEST(CaseHomes, AHomeOutsideACaseHasAnOwnerOfItsOwn) {
    std::optional<kit::SandboxHome> home(kit::create_sandbox_home());
    const fs::path path = home->path();
    EXPECT_TRUE(fs::is_directory(path));
    home.reset();
    EXPECT_FALSE(fs::exists(path));
}

}  // namespace
