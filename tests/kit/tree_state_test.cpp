// The walk behind a run's "changed:" line, on real trees: what one step of a hook does to a home
// and how the line reads after it, and the bounds of the walk.
#include "kit/files/tree_state.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "kit/core/checks.hpp"
#include "kit/files/directories.hpp"
#include "kit/files/file_io.hpp"
#include "kit/files/native_files.hpp"
#include "kit/files/tree_changes.hpp"
#include "kit/files/tree_removal.hpp"
#include "kit/sandbox/sandbox_home.hpp"
#include "tests/kit/kit_fixture.hpp"

#ifndef _WIN32
#include <fcntl.h>
#include <linux/capability.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <thread>
#endif

namespace {

namespace fs = std::filesystem;

// Past the size up to which content is compared.
const std::string kLargeContent(kit::kTreeStateHashedSize + 1, 'L');

// One step of a hook in a tree, and how the changes it made read.
struct Step {
    const char* name;
    std::function<void(const fs::path& root)> act;
    std::string shown;
    // Done before the first state is taken.
    std::function<void(const fs::path& root)> before = {};
    // The step seals entries with permission bits, which the walks must be bound by, as an
    // ordinary user is.
    bool sealing = false;
};

// The tree every step starts from: d/f "abc", g "12345", large (past the hashed size), and on
// Linux the link l -> d.
void make_start(const fs::path& root) {
    kit::require(kit::make_directories(root / "d"));
    kit::require(kit::write_file(root / "d" / "f", "abc"));
    kit::require(kit::write_file(root / "g", "12345"));
    kit::require(kit::write_file(root / "large", kLargeContent));
#ifndef _WIN32
    fs::create_directory_symlink("d", root / "l");
#endif
}

void write(const fs::path& path, std::string_view bytes) {
    kit::require(kit::write_file(path, bytes));
}

const std::string kLargeSize = std::to_string(kLargeContent.size());

#ifndef _WIN32
void set_mode(const fs::path& path, mode_t mode) {
    ASSERT_EQ(::chmod(path.c_str(), mode), 0) << path;
}

const std::string kDenied = std::make_error_code(std::errc::permission_denied).message();

// Runs `act` on a thread of its own that permission bits bind even when this test runs as root:
// the two capabilities that override them are out of that thread's effective set. False when
// they still do not bind it.
bool bound_by_permission_bits(const fs::path& scratch, const std::function<void()>& act) {
    bool bound = false;
    std::thread([&] {
        __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
        __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3]{};
        if (syscall(SYS_capget, &header, data) == 0) {
            for (const unsigned capability : {CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH}) {
                data[capability / 32].effective &= ~(1u << (capability % 32));
            }
            syscall(SYS_capset, &header, data);
        }
        const fs::path probe = scratch / "probe";
        const bool made = ::mkdir(probe.c_str(), 0) == 0;
        const int opened = ::open(probe.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        bound = made && opened < 0;
        if (opened >= 0) {
            ::close(opened);
        }
        ::rmdir(probe.c_str());
        if (bound) {
            act();
        }
    }).join();
    return bound;
}
#endif

const Step kSteps[] = {
    {"nothing_done", [](const fs::path&) {}, "nothing"},
    // Written again with the same bytes: its time changed, its content did not.
    {"same_bytes_written_again", [](const fs::path& r) { write(r / "g", "12345"); }, "nothing"},
    {"same_size_other_bytes", [](const fs::path& r) { write(r / "g", "54321"); }, "~ g (5 bytes)"},
    {"file_grown", [](const fs::path& r) { write(r / "d" / "f", "abcd"); }, "~ d/f (4 bytes)"},
    {"file_created_in_a_new_folder",
     [](const fs::path& r) {
         kit::require(kit::make_directories(r / "n" / "m"));
         write(r / "n" / "m" / "x", "1");
     },
     "+ n/, + n/m/, + n/m/x (1 bytes)"},
    {"folder_removed", [](const fs::path& r) { kit::require(kit::remove_tree(r / "d")); },
     "- d/, - d/f"},
    {"file_replaced_by_folder",
     [](const fs::path& r) {
         kit::require(kit::remove_file_or_link(r / "g"));
         kit::require(kit::make_directories(r / "g"));
     },
     "~ g/"},
    // Beyond the hashed size only the size and the modification time tell.
    {"large_file_touched",
     [](const fs::path& r) {
         const fs::path large = kit::long_path(r / "large");
         fs::last_write_time(large, fs::last_write_time(large) - std::chrono::hours(1));
     },
     "~ large (" + kLargeSize + " bytes)"},
#ifndef _WIN32
    // The link is read, never followed: what lies behind it shows once, under its own path.
    {"file_removed_behind_a_link",
     [](const fs::path& r) { kit::require(kit::remove_file_or_link(r / "d" / "f")); }, "- d/f"},
    {"link_retargeted",
     [](const fs::path& r) {
         kit::require(kit::remove_file_or_link(r / "l"));
         fs::create_symlink("g", r / "l");
     },
     "~ l -> g"},
    {"names_escaped",
     [](const fs::path& r) {
         write(r / "esc\x1b[2J", "");
         fs::create_symlink("t\n[  FAILED  ]", r / "link\t");
     },
     "+ esc\\x1b[2J (0 bytes), + link\\t -> t\\n[  FAILED  ]"},
    // What the walk cannot read is never read as removed, created or changed.
    {"folder_sealed",
     [](const fs::path& r) { set_mode(r / "d", 0); },
     "? d/ (could not be read after the run: " + kDenied + ")",
     {},
     true},
    {"folder_unsealed", [](const fs::path& r) { set_mode(r / "d", 0700); },
     "? d/ (could not be read before the run: " + kDenied + ")",
     [](const fs::path& r) { set_mode(r / "d", 0); }, true},
    {"file_sealed",
     [](const fs::path& r) { set_mode(r / "g", 0); },
     "? g (could not be read after the run: " + kDenied + ")",
     {},
     true},
#endif
};

class HomeSteps : public testing::TestWithParam<Step> {};

TEST_P(HomeSteps, ReadAsTheStepDidThem) {
    const Step& step = GetParam();
    std::string shown;
    bool bound = true;
    kit_test::expect_passes([&] {
        const kit::SandboxHome home = kit::create_sandbox_home();
        const fs::path root = home.path() / "tree";
        make_start(root);
        if (step.before) {
            step.before(root);
        }
        const auto walks = [&] {
            const kit::TreeState before = kit::take_tree_state(root);
            step.act(root);
            shown = kit::describe_tree_changes(before, kit::take_tree_state(root));
        };
#ifndef _WIN32
        if (step.sealing) {
            bound = bound_by_permission_bits(home.path(), walks);
            return;
        }
#endif
        walks();
    });
    if (!bound) {
        GTEST_SKIP() << "permission bits do not bind this test, even without the capabilities "
                        "that override them";
    }
    EXPECT_EQ(shown, step.shown);
}

INSTANTIATE_TEST_SUITE_P(Walk, HomeSteps, testing::ValuesIn(kSteps),
                         [](const auto& info) { return std::string(info.param.name); });

// The walk stops past its limit, and says so, rather than listing all a hook made.
TEST(TreeState, StopsPastItsEntryLimit) {
    kit_test::expect_passes([] {
        const kit::SandboxHome home = kit::create_sandbox_home();
        const fs::path root = home.path() / "tree";
        kit::require(kit::make_directories(root / "sub"));
        for (const char* name : {"a", "sub/b", "sub/c"}) {
            write(root / name, "");
        }
        const kit::TreeState four = kit::take_tree_state(root, 4);
        EXPECT_FALSE(four.over_limit);
        EXPECT_EQ(four.entries.size(), 4u);
        const kit::TreeState three = kit::take_tree_state(root, 3);
        EXPECT_TRUE(three.over_limit);
        EXPECT_EQ(kit::describe_tree_changes(four, three),
                  "too many entries to compare (more than 3 after the run)");
    });
}

// Deep chains beside one another: the walk goes down each and back up to the next, finding the
// file at the bottom of every one.
TEST(TreeState, ComesBackUpFromEveryDeepChain) {
    constexpr int kDepth = 60;
    std::vector<std::string> bottoms;
    std::vector<std::string> found;
    kit_test::expect_passes([&] {
        const kit::SandboxHome home = kit::create_sandbox_home();
        const fs::path root = home.path() / "tree";
        for (const char* top : {"a", "b", "c"}) {
            fs::path folder = root / top;
            std::string text = top;
            for (int level = 0; level < kDepth; ++level) {
                folder /= "n";
                text += "/n";
            }
            kit::require(kit::make_directories(folder));
            write(folder / "bottom", "x");
            bottoms.push_back(text + "/bottom");
        }
        const kit::TreeState state = kit::take_tree_state(root);
        EXPECT_EQ(state.unreadable, 0u) << state.last_unreadable.message();
        EXPECT_EQ(state.entries.size(), 3u * (kDepth + 2));
        for (const kit::TreeStateEntry& entry : state.entries) {
            if (entry.path.ends_with("/bottom")) {
                found.push_back(entry.path);
            }
        }
    });
    EXPECT_EQ(found, bottoms);
}

TEST(TreeState, AMissingRootSaysWhy) {
    kit_test::expect_passes([] {
        const kit::SandboxHome home = kit::create_sandbox_home();
        const kit::TreeState state = kit::take_tree_state(home.path() / "missing");
        EXPECT_EQ(state.error, std::errc::no_such_file_or_directory) << state.error.message();
        EXPECT_FALSE(state.root_is_link);
        EXPECT_TRUE(state.entries.empty());
    });
}

#ifndef _WIN32
// The walk reads every small file and folder of a home before and after each run; a read that
// stamped their access times would make the file system write each of them out again. An access
// time older than the modification time is the one that "relatime" would stamp.
TEST(TreeState, LeavesAccessTimesAlone) {
    std::vector<std::string> stamped;
    kit_test::expect_passes([&] {
        const kit::SandboxHome home = kit::create_sandbox_home();
        const fs::path root = home.path() / "tree";
        make_start(root);
        const auto access_time = [](const fs::path& path) {
            struct stat info {};
            ::lstat(path.c_str(), &info);
            return info.st_atim;
        };
        const fs::path paths[] = {root, root / "d", root / "d" / "f", root / "g"};
        for (const fs::path& path : paths) {
            struct stat info {};
            ASSERT_EQ(::lstat(path.c_str(), &info), 0) << path;
            timespec times[2] = {info.st_mtim, {0, UTIME_OMIT}};
            times[0].tv_sec -= 3600;
            ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << path;
        }
        std::vector<timespec> before;
        for (const fs::path& path : paths) {
            before.push_back(access_time(path));
        }
        const kit::TreeState state = kit::take_tree_state(root);
        EXPECT_EQ(state.unreadable, 0u);
        for (std::size_t i = 0; i < std::size(paths); ++i) {
            const timespec after = access_time(paths[i]);
            if (after.tv_sec != before[i].tv_sec || after.tv_nsec != before[i].tv_nsec) {
                stamped.push_back(paths[i].filename().string());
            }
        }
    });
    EXPECT_EQ(stamped, std::vector<std::string>{});
}

// A root replaced by a link is named as one; what it leads to belongs to someone else.
TEST(TreeState, ARootThatIsALinkIsNotFollowed) {
    kit_test::expect_passes([] {
        const kit::SandboxHome home = kit::create_sandbox_home();
        kit::require(kit::make_directories(home.path() / "elsewhere"));
        write(home.path() / "elsewhere" / "must-not-be-listed", "x");
        fs::create_directory_symlink("elsewhere", home.path() / "root");
        const kit::TreeState state = kit::take_tree_state(home.path() / "root");
        EXPECT_TRUE(state.root_is_link);
        EXPECT_TRUE(state.entries.empty());
    });
}
#endif

}  // namespace
