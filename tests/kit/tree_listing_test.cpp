// The sandbox listing of a failure report: what each kind of entry looks like, and what a reader
// learns at the end of a listing that is cut short.
#include "kit/files/tree_listing.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "kit/core/checks.hpp"
#include "kit/core/hook_exe_path.hpp"
#include "kit/files/directories.hpp"
#include "kit/files/file_io.hpp"
#include "kit/files/native_files.hpp"
#include "kit/files/path_text.hpp"
#include "kit/sandbox/sandbox_home.hpp"
#include "kit/text/utf8.hpp"
#include "tests/kit/kit_fixture.hpp"

namespace {

namespace fs = std::filesystem;
using kit_test::expect_passes;

fs::path numbered_file(std::size_t i) {
    return fs::path("f").concat(std::to_string(i));
}

std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        lines.push_back(line);
    }
    return lines;
}

// A folder "target" in `elsewhere`, holding a file "must-not-be-listed": what a link points at
// whose target no listing may show.
fs::path make_unlisted_target(const kit::SandboxHome& elsewhere) {
    const fs::path target = elsewhere.path() / "target";
    kit::require(kit::make_directories(target));
    kit::require(kit::write_file(target / "must-not-be-listed", "x"));
    return target;
}

TEST(TreeListing, ShowsFoldersFilesAndSizesSorted) {
    std::string listing;
    fs::path root;
    expect_passes([&] {
        const kit::SandboxHome home = kit::create_sandbox_home();
        root = home.path();
        kit::require(kit::make_directories(home.path() / "b" / "inner"));
        kit::require(kit::write_file(home.path() / "b" / "inner" / "file", "12345"));
        kit::require(kit::write_file(home.path() / "a", ""));
        listing = kit::list_tree(home.path());
    });
    EXPECT_EQ(listing, "sandbox " + kit::path_to_utf8(root) +
                           ":\n"
                           "    .claude/\n"
                           "    .claude/LIVE_AGENT_IDS.json  25 bytes\n"
                           "    .claude/settings.json  " +
                           std::to_string(kit::host_settings_text(kit::hook_exe_path()).size()) +
                           " bytes\n"
                           "    a  0 bytes\n"
                           "    b/\n"
                           "    b/inner/\n"
                           "    b/inner/file  5 bytes\n");
}

// A link that a hook left shows with its target and is never followed (a link to the root of the
// file system would otherwise list the whole disk). The target here is a folder of another home,
// so that a fault in the link handling cannot reach beyond the test's own folders.
TEST(TreeListing, ShowsALinkWithItsTargetWithoutFollowingIt) {
    std::string listing;
    std::string target_text;
    bool linked = false;
    expect_passes([&] {
        const kit::SandboxHome elsewhere = kit::create_sandbox_home();
        const fs::path target = make_unlisted_target(elsewhere);
        target_text = kit::path_to_utf8(target);
        const kit::SandboxHome home = kit::create_sandbox_home();
        std::error_code error;
        fs::create_directory_symlink(target, home.path() / "rootlink", error);
        linked = !error && kit::entry_kind(home.path() / "rootlink") == kit::EntryKind::link;
        listing = kit::list_tree(home.path());
    });
    if (!linked) {
        GTEST_SKIP() << "this system made no symbolic link";
    }
    EXPECT_NE(listing.find("\n    rootlink -> " + target_text + "\n"), std::string::npos)
        << listing;
    EXPECT_EQ(listing.find("must-not-be-listed"), std::string::npos) << listing;
    EXPECT_EQ(listing.find("rootlink/"), std::string::npos) << listing;
}

// A home that a hook replaced by a link is named with its target, and what the link leads to is
// not listed: it is not the hook's to show.
TEST(TreeListing, NamesAHomeReplacedByALinkWithoutListingItsTarget) {
    std::string listing;
    std::string link_text;
    std::string target_text;
    bool linked = false;
    expect_passes([&] {
        const kit::SandboxHome elsewhere = kit::create_sandbox_home();
        const fs::path target = make_unlisted_target(elsewhere);
        target_text = kit::path_to_utf8(target);
        const kit::SandboxHome home = kit::create_sandbox_home();
        const fs::path link = home.path() / "home";
        link_text = kit::path_to_utf8(link);
        std::error_code error;
        fs::create_directory_symlink(target, link, error);
        linked = !error && kit::entry_kind(link) == kit::EntryKind::link;
        listing = kit::list_tree(link);
    });
    if (!linked) {
        GTEST_SKIP() << "this system made no symbolic link";
    }
    EXPECT_EQ(listing, "sandbox " + link_text + " (the home is a link to " + target_text +
                           ", not followed):\n");
}

// A name that would act on a terminal, break the report's line or is no text is shown escaped on
// its line. Each row is made where the platform keeps such a name; Windows keeps no control
// character in a name, and Wine no unpaired surrogate.
struct HostileName {
    const char* name;
    fs::path entry;
    std::string shown;
};

class HostileNames : public testing::TestWithParam<HostileName> {};

TEST_P(HostileNames, AreShownEscapedOnTheirLine) {
    const HostileName& row = GetParam();
    std::string listing;
    std::error_code made;
    expect_passes([&] {
        const kit::SandboxHome home = kit::create_sandbox_home();
        made = kit::write_file(home.path() / row.entry, "");
        listing = kit::list_tree(home.path());
    });
    if (made) {
        GTEST_SKIP() << "this system keeps no such name: " << made.message();
    }
    EXPECT_TRUE(kit::contains(listing, "\n    " + row.shown + "  0 bytes\n")) << listing;
    EXPECT_TRUE(kit::is_valid_utf8(listing)) << listing;
}

const HostileName kHostileNames[] = {
    {"escape_sequence", kit::utf8_to_path("esc\x1b[2J"), "esc\\x1b[2J"},
    {"forged_result_line", kit::utf8_to_path("x\n[       OK ] forged"), "x\\n[       OK ] forged"},
    {"c1_control", kit::utf8_to_path("c1\xC2\x9B"), "c1\\u009b"},
    {"direction_override", kit::utf8_to_path("\xE2\x80\xAEtxt.exe"), "\\u202etxt.exe"},
#ifdef _WIN32
    {"unpaired_surrogate", fs::path(std::wstring{L'b', L'a', L'd', wchar_t(0xD800)}), "bad\\ud800"},
#else
    // A backslash is a separator on Windows.
    {"backslash", kit::utf8_to_path("a\\x1b"), "a\\\\x1b"},
    {"not_utf8", fs::path(std::string("bad\xFF")), "bad\\xff"},
#endif
};

INSTANTIATE_TEST_SUITE_P(Names, HostileNames, testing::ValuesIn(kHostileNames),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(TreeListing, SaysAtTheEndThatItWasCut) {
    std::string listing;
    expect_passes([&] {
        const kit::SandboxHome home = kit::create_sandbox_home();
        for (std::size_t i = 0; i < kit::kTreeListingLimit + 10; ++i) {
            kit::require(kit::write_file(home.path() / numbered_file(i), ""));
        }
        listing = kit::list_tree(home.path());
    });
    const std::vector<std::string> lines = lines_of(listing);
    ASSERT_EQ(lines.size(), 1 + kit::kTreeListingLimit + 1) << listing;
    EXPECT_EQ(lines.back(), "    ... (listing cut after 200 entries)");
}

TEST(TreeListing, ANotCutListingHasNoNote) {
    std::string listing;
    expect_passes([&] {
        const kit::SandboxHome home = kit::create_sandbox_home();
        // With .claude and its two files, exactly the limit.
        for (std::size_t i = 0; i < kit::kTreeListingLimit - 3; ++i) {
            kit::require(kit::write_file(home.path() / numbered_file(i), ""));
        }
        listing = kit::list_tree(home.path());
    });
    EXPECT_EQ(lines_of(listing).size(), 1 + kit::kTreeListingLimit) << listing;
    EXPECT_EQ(listing.find("..."), std::string::npos) << listing;
}

// Once a path in the listing is past what Windows' classic calls accept, the header shows the
// root's length and the longest path's, so a hook's failure on a long path can be told from a
// failure of its own.
struct HeaderRow {
    const char* name;
    std::size_t subfolder_length;  // of the deepest path made below the home; 0 for none
    bool list_the_deep_folder;     // list it as the root instead of the home
    bool shows_lengths;
    bool shows_longest;
};

class ListingHeader : public testing::TestWithParam<HeaderRow> {};

TEST_P(ListingHeader, ShowsLengthsPastTheClassicLimit) {
    const HeaderRow& row = GetParam();
    std::string listing;
    std::size_t root_length = 0;
    std::size_t deep_length = 0;
    expect_passes([&] {
        const kit::SandboxHome home = kit::create_sandbox_home();
        fs::path deep = home.path();
        while (deep.native().size() < row.subfolder_length) {
            deep /= std::string(30, 'x');
        }
        kit::require(kit::make_directories(deep));
        deep_length = deep.native().size();
        const fs::path root = row.list_the_deep_folder ? deep : home.path();
        root_length = root.native().size();
        listing = kit::list_tree(root);
    });
    const std::string header = lines_of(listing).front();
    std::string lengths =
        std::string(" (").append(std::to_string(root_length)).append(" characters");
    if (row.shows_longest) {
        lengths.append(", the longest path in it ")
            .append(std::to_string(deep_length))
            .append(" characters");
    }
    lengths.append("):");
    if (row.shows_lengths) {
        EXPECT_TRUE(header.ends_with(lengths)) << header << "\nexpected ending: " << lengths;
    } else {
        EXPECT_EQ(header.find("characters"), std::string::npos) << header;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Lengths, ListingHeader,
    testing::Values(HeaderRow{"AllShort", 0, false, false, false},
                    HeaderRow{"DeepPathBelowAShortHome", 280, false, true, true},
                    HeaderRow{"LongRootWithNothingLonger", 280, true, true, false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(TreeListing, AMissingRootSaysWhyAtTheEnd) {
    std::string listing;
    expect_passes([&] {
        const kit::SandboxHome home = kit::create_sandbox_home();
        listing = kit::list_tree(home.path() / "missing");
    });
    const std::vector<std::string> lines = lines_of(listing);
    ASSERT_EQ(lines.size(), 2u) << listing;
    EXPECT_TRUE(lines.back().starts_with("    (listing stopped: ")) << listing;
}

}  // namespace
