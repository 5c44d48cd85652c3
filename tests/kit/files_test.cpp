// The kit's file layer: paths past the classic Windows limit, entries no read may wait on, and
// removal of a tree that a hook filled, links and deep chains included.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "kit/core/checks.hpp"
#include "kit/files/directories.hpp"
#include "kit/files/file_io.hpp"
#include "kit/files/file_kind_error.hpp"
#include "kit/files/native_files.hpp"
#include "kit/files/tree_changes.hpp"
#include "kit/files/tree_listing.hpp"
#include "kit/files/tree_removal.hpp"
#include "kit/files/tree_state.hpp"
#include "kit/perch/inbox.hpp"
#include "kit/perch/perch.hpp"
#include "kit/sandbox/sandbox_home.hpp"
#include "kit/spool/spool_connection.hpp"
#include "tests/kit/kit_fixture.hpp"

#ifdef _WIN32
#include <windows.h>
// After windows.h, whose types it uses.
#include <winioctl.h>

#include "kit/platform/win32_error.hpp"
#else
#include <fcntl.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include "kit/files/mount_boundary.hpp"
#include "tests/kit/mount_namespace.hpp"
#endif

namespace {

namespace fs = std::filesystem;
using kit_test::expect_passes;

// A directory below `base` whose path is at least `length` characters long, not yet created.
fs::path deep_below(const fs::path& base, std::size_t length) {
    fs::path deep = base;
    for (char letter = 'a'; deep.native().size() < length; ++letter) {
        deep /= std::string(40, letter);
    }
    return deep;
}

#ifdef _WIN32
struct LongPathRow {
    const wchar_t* plain;
    const wchar_t* extended;
};

class LongPathForm : public testing::TestWithParam<LongPathRow> {};

TEST_P(LongPathForm, IsTheExtendedFormOfTheNormalisedPath) {
    EXPECT_EQ(kit::long_path(GetParam().plain).native(), GetParam().extended);
}

INSTANTIATE_TEST_SUITE_P(
    Paths, LongPathForm,
    testing::Values(LongPathRow{LR"(C:\Users\me\Temp\.tmpAbc123)",
                                LR"(\\?\C:\Users\me\Temp\.tmpAbc123)"},
                    LongPathRow{LR"(C:/Users/me/./Temp/x/../.tmpAbc123/)",
                                LR"(\\?\C:\Users\me\Temp\.tmpAbc123)"},
                    LongPathRow{LR"(C:\)", LR"(\\?\C:\)"},
                    LongPathRow{LR"(\\server\share\home)", LR"(\\?\UNC\server\share\home)"},
                    LongPathRow{LR"(//server/share/a/../home/)", LR"(\\?\UNC\server\share\home)"},
                    LongPathRow{LR"(\\?\C:\already\long)", LR"(\\?\C:\already\long)"}));

// Names come from the file system as UTF-16; one with an unpaired surrogate has no UTF-8 form.
struct NameRow {
    std::wstring name;
    std::optional<std::string> utf8;
};

class NameToUtf8 : public testing::TestWithParam<NameRow> {};

TEST_P(NameToUtf8, ConvertsOrSaysItCannot) {
    EXPECT_EQ(kit::name_to_utf8(fs::path(GetParam().name)), GetParam().utf8);
}

INSTANTIATE_TEST_SUITE_P(Names, NameToUtf8,
                         testing::Values(NameRow{L"1-99999.msg", "1-99999.msg"},
                                         NameRow{L"caf\u00e9.msg", "caf\xc3\xa9.msg"},
                                         NameRow{L"\U0001F600", "\xf0\x9f\x98\x80"},
                                         NameRow{L"odd\xD800.msg", std::nullopt},
                                         NameRow{std::wstring(1, wchar_t(0xDC00)), std::nullopt}));
#endif

// Everything the check program does on disk, on a home far past 260 characters: make the home
// and the perch, write, read and test files, list the inbox and the tree, seed and read the
// spool, and remove it all again.
TEST(LongPaths, EveryKitFileOperationWorksPastTheClassicLimit) {
    fs::path home_path;
    std::string listing;
    expect_passes([&] {
        const kit::SandboxHome outer = kit::create_sandbox_home();
        const fs::path deep = deep_below(outer.path(), 300);
        kit::require(kit::make_directories(deep));
        {
            bool created = false;
            kit::require(kit::make_new_directory(deep / "home", created));
            ASSERT_TRUE(created);
            const kit::SandboxHome home(deep / "home");
            home_path = home.path();
            const fs::path perch =
                kit::create_perch(home.path(), "long-agent", "test-session-long");
            EXPECT_TRUE(kit::path_exists(perch / "ready"));
            EXPECT_EQ(
                kit_test::read_bytes(perch / "info.json"),
                kit::perch_info_text("long-agent", "test-session-long", kit::current_process_id()));
            kit::require(kit::write_file(perch / "inbox" / "1-99999.msg", kit::kLateInboxMessage));
            kit::check_eq(kit::count_message_files(perch / "inbox"), std::uint64_t{1}, "inbox");
            {
                kit::SpoolConnection seeding = kit::open_spool(perch);
                kit::create_spool_table(seeding);
                kit::insert_spool_message(seeding, "friend", "long", 0, 0);
            }
            kit::SpoolConnection inspection = kit::open_spool(perch);
            kit::check_eq(kit::count_pending_messages(inspection), std::int64_t{1}, "pending");
            listing = kit::list_tree(home.path());
        }
        EXPECT_FALSE(kit::path_exists(home_path)) << "release left the home behind";
        EXPECT_TRUE(kit::path_exists(deep));
    });
    EXPECT_NE(listing.find(".kvt/veskery/long-agent/inbox/1-99999.msg  52 bytes"),
              std::string::npos)
        << listing;
    EXPECT_NE(listing.find(".kvt/veskery/long-agent/spool.db  "), std::string::npos) << listing;
    EXPECT_NE(listing.find(" characters):\n"), std::string::npos) << listing;
    EXPECT_EQ(listing.find("could not"), std::string::npos) << listing;
}

// A write replaces what was there byte for byte: a shorter text leaves no tail of the longer one,
// and writing nothing empties the file.
TEST(WriteFile, ReplacesWhatWasThereExactly) {
    expect_passes([] {
        const kit::SandboxHome home = kit::create_sandbox_home();
        const fs::path path = home.path() / "settings.json";
        for (const std::string& text : {std::string("{\"hooks\": {}}\n"), std::string("{}"),
                                        std::string(), std::string("x")}) {
            kit::require(kit::write_file(path, text));
            std::string bytes;
            kit::require(kit::read_file(path, bytes));
            EXPECT_EQ(bytes, text);
        }
    });
}

// The folders of a removal that must not reach through a link: "tree", empty, to be removed, and
// beside it "kept", holding inner/file ("x"), which a link in "tree" points to and which stays.
struct KeptAndTree {
    fs::path kept;
    fs::path tree;
};

KeptAndTree make_kept_and_tree(const kit::SandboxHome& outer) {
    KeptAndTree folders{outer.path() / "kept", outer.path() / "tree"};
    kit::require(kit::make_directories(folders.kept / "inner"));
    kit::require(kit::write_file(folders.kept / "inner" / "file", "x"));
    kit::require(kit::make_directories(folders.tree));
    return folders;
}

// What release removes, and what it must leave: a link goes, the tree it points to stays.
TEST(RemoveTree, RemovesNestedFoldersAndFiles) {
    expect_passes([] {
        const kit::SandboxHome outer = kit::create_sandbox_home();
        const fs::path tree = outer.path() / "tree";
        for (const char* dir : {"a/b/c", "a/d", "e"}) {
            kit::require(kit::make_directories(tree / dir));
            kit::require(kit::write_file(tree / dir / "file", "x"));
        }
        kit::require(kit::write_file(tree / "top", ""));
        EXPECT_FALSE(kit::remove_tree(tree));
        EXPECT_FALSE(kit::path_exists(tree));
        EXPECT_FALSE(kit::remove_tree(tree)) << "a missing tree is nothing to remove";
    });
}

TEST(RemoveTree, RemovesALinkButNotWhatItPointsTo) {
    expect_passes([] {
        const kit::SandboxHome outer = kit::create_sandbox_home();
        const auto [kept, tree] = make_kept_and_tree(outer);
        std::error_code error;
        fs::create_directory_symlink(kept, tree / "dirlink", error);
        if (error || kit::entry_kind(tree / "dirlink") != kit::EntryKind::link) {
            GTEST_SKIP() << "this system made no symbolic link: " << error.message();
        }
        fs::create_symlink(kept / "inner" / "file", tree / "filelink", error);
        ASSERT_FALSE(error) << error.message();
        EXPECT_FALSE(kit::remove_tree(tree));
        EXPECT_FALSE(kit::path_exists(tree));
        EXPECT_TRUE(kit::path_exists(kept / "inner" / "file"));
    });
}

#ifndef _WIN32
// What a hook may put where the program reads or writes a file. Each is refused at once with
// what it is; the FIFO has no writer and no reader, so an open that waited would wait forever.
struct OddEntry {
    std::string_view name;
    void (*make)(const fs::path& path);
    std::string_view what;
};

void make_fifo(const fs::path& path) {
    ASSERT_EQ(mkfifo(path.c_str(), 0600), 0) << std::strerror(errno);
}

void make_socket(const fs::path& path) {
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(fd, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string text = path.string();
    ASSERT_LT(text.size(), sizeof address.sun_path) << "socket path too long for this test";
    std::memcpy(address.sun_path, text.c_str(), text.size() + 1);
    EXPECT_EQ(bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0)
        << std::strerror(errno);
    close(fd);  // the socket's entry stays
}

const OddEntry kOddEntries[] = {
    {"fifo", make_fifo, "a FIFO, not a regular file"},
    {"socket", make_socket, "a socket, not a regular file"},
    {"directory", [](const fs::path& path) { fs::create_directory(path); },
     "a directory, not a regular file"},
    {"link_to_a_device", [](const fs::path& path) { fs::create_symlink("/dev/zero", path); },
     "a character device, not a regular file"},
};

class OddEntries : public testing::TestWithParam<OddEntry> {};

TEST_P(OddEntries, AreRefusedAtOnceAsWhatTheyAre) {
    const OddEntry& row = GetParam();
    expect_passes([&] {
        const kit::SandboxHome outer = kit::create_sandbox_home();
        const fs::path path = outer.path() / "entry";
        row.make(path);
        std::string bytes;
        const std::error_code read = kit::read_file(path, bytes);
        EXPECT_EQ(read.category(), kit::not_regular_file_category()) << read.message();
        EXPECT_EQ(kit::describe_file_error(path, read),
                  kit::path_to_utf8(path) + " is " + std::string(row.what));
        const std::error_code written = kit::write_file(path, "x");
        EXPECT_EQ(written.category(), kit::not_regular_file_category()) << written.message();
        EXPECT_EQ(written.message(), row.what);
        EXPECT_EQ(kit::regular_file_or_absent(path).message(), row.what);
    });
}

INSTANTIATE_TEST_SUITE_P(Kinds, OddEntries, testing::ValuesIn(kOddEntries),
                         [](const auto& info) { return std::string(info.param.name); });

// Any other failure names the path too, with the system's own text.
TEST(OddEntries, AMissingFileIsNamedWithTheSystemsText) {
    const fs::path path = "/no-such-folder/file";
    std::string bytes;
    const std::error_code error = kit::read_file(path, bytes);
    EXPECT_EQ(error, std::errc::no_such_file_or_directory);
    EXPECT_EQ(kit::describe_file_error(path, error), "/no-such-folder/file: " + error.message());
    EXPECT_FALSE(kit::regular_file_or_absent(path));
}

// The folder that holds the tree may be reached through a link, as a temporary folder may be.
TEST(RemoveTree, RemovesATreeWhoseParentIsReachedThroughALink) {
    expect_passes([] {
        const kit::SandboxHome outer = kit::create_sandbox_home();
        kit::require(kit::make_directories(outer.path() / "real" / "tree" / "inner"));
        kit::require(kit::write_file(outer.path() / "real" / "tree" / "inner" / "file", "x"));
        fs::create_directory_symlink("real", outer.path() / "link");
        EXPECT_FALSE(kit::remove_tree(outer.path() / "link" / "tree"));
        EXPECT_FALSE(kit::path_exists(outer.path() / "real" / "tree"));
        EXPECT_TRUE(kit::path_exists(outer.path() / "link"));
    });
}

// A chain far deeper than any path the kernel takes whole goes like any other tree.
TEST(RemoveTree, RemovesAChainPastThePathLimit) {
    expect_passes([] {
        const kit::SandboxHome outer = kit::create_sandbox_home();
        const fs::path tree = outer.path() / "tree";
        kit::require(kit::make_directories(tree));
        int dir = open(tree.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        for (int level = 0; level < 3000 && dir >= 0; ++level) {
            const int next = mkdirat(dir, "d", 0700) == 0
                                 ? openat(dir, "d", O_RDONLY | O_DIRECTORY | O_CLOEXEC)
                                 : -1;
            if (level % 100 == 0 && next >= 0) {
                close(openat(next, "file", O_WRONLY | O_CREAT | O_CLOEXEC, 0600));
            }
            close(dir);
            dir = next;
        }
        ASSERT_GE(dir, 0) << std::strerror(errno);
        close(dir);
        EXPECT_FALSE(kit::remove_tree(tree));
        EXPECT_FALSE(kit::path_exists(tree));
    });
}

// A tree with a folder from elsewhere bind-mounted onto a folder of it and a file from elsewhere
// onto a file of it: the same file system, so the device numbers match.
//
//   source/kept, source/sub/deep           what the mounts show
//   tree/a/b/point                         source, bind-mounted
//   tree/a/beside, tree/plain/file, tree/file
//   tree/filepoint                         source/kept, bind-mounted
//   tree/link -> a/b/point
class MountedTree : public kit_test::MountNamespaceTest {
  protected:
    void SetUp() override {
        MountNamespaceTest::SetUp();
        if (IsSkipped() || HasFatalFailure() || HasNonfatalFailure() || !inside()) {
            return;
        }
        base_ = kit::create_sandbox_home();
        for (const char* dir : {"source/sub", "tree/a/b/point", "tree/plain"}) {
            kit::require(kit::make_directories(base_.path() / dir));
        }
        for (const char* file : {"source/kept", "source/sub/deep", "tree/a/beside",
                                 "tree/plain/file", "tree/file", "tree/filepoint"}) {
            kit::require(kit::write_file(base_.path() / file, file));
        }
        fs::create_directory_symlink("a/b/point", tree() / "link");
        mount_over(source(), point());
        mount_over(source() / "kept", tree() / "filepoint");
    }

    void TearDown() override {
        unmount_all();  // before the base goes, or its removal would meet the mounts
    }

    void mount_over(const fs::path& from, const fs::path& onto) {
        ASSERT_EQ(mount(from.c_str(), onto.c_str(), nullptr, MS_BIND, nullptr), 0)
            << "mount --bind " << from << " " << onto << ": " << std::strerror(errno);
        mounted_.push_back(onto);
    }

    void unmount_all() {
        for (; !mounted_.empty(); mounted_.pop_back()) {
            EXPECT_EQ(umount2(mounted_.back().c_str(), MNT_DETACH), 0)
                << mounted_.back() << ": " << std::strerror(errno);
        }
    }

    // What the mounts show is all there, as it was made.
    void expect_source_whole() const {
        EXPECT_EQ(kit_test::entries(source()), (std::set<std::string>{"kept", "sub"}));
        EXPECT_EQ(kit_test::read_bytes(source() / "kept"), "source/kept");
        EXPECT_EQ(kit_test::read_bytes(source() / "sub" / "deep"), "source/sub/deep");
    }

    fs::path source() const { return base_.path() / "source"; }
    fs::path tree() const { return base_.path() / "tree"; }
    fs::path point() const { return tree() / "a" / "b" / "point"; }

  private:
    kit::SandboxHome base_;
    std::vector<fs::path> mounted_;
};

// Every way of telling gives the same answer for each entry, never following the link.
TEST_F(MountedTree, EveryEvidenceTellsTheMountRootsFromTheRest) {
    if (!inside()) {
        return;
    }
    struct Ask {
        const char* name;
        std::error_code (*ask)(int dir, const char* name, bool& other_mount);
        bool kernel_may_lack = false;  // statx's fields came with Linux 5.8; fdinfo's with 3.15
    };
    const auto by = [](kit::MountEvidence evidence) {
        return [evidence](int dir, const char* name, bool& other_mount) {
            const int entry = openat(dir, name, O_PATH | O_NOFOLLOW | O_CLOEXEC);
            if (entry < 0) {
                return std::error_code(errno, std::generic_category());
            }
            const std::error_code error =
                kit::is_other_mount_root_by(evidence, dir, entry, other_mount);
            close(entry);
            return error;
        };
    };
    static const auto by_attribute = by(kit::MountEvidence::root_attribute);
    static const auto by_mount_id = by(kit::MountEvidence::mount_id);
    static const auto by_fdinfo = by(kit::MountEvidence::fdinfo_mount_id);
    const Ask asks[] = {
        {"by name", [](int dir, const char* name,
                       bool& other) { return kit::is_other_mount_root(dir, name, other); }},
        {"by descriptor",
         [](int dir, const char* name, bool& other) {
             const int entry = openat(dir, name, O_PATH | O_NOFOLLOW | O_CLOEXEC);
             const std::error_code error = kit::is_other_mount_root(dir, entry, other);
             close(entry);
             return error;
         }},
        {"root attribute",
         [](int dir, const char* name, bool& other) { return by_attribute(dir, name, other); },
         true},
        {"statx mount id",
         [](int dir, const char* name, bool& other) { return by_mount_id(dir, name, other); },
         true},
        {"fdinfo mount id",
         [](int dir, const char* name, bool& other) { return by_fdinfo(dir, name, other); }},
    };
    struct Entry {
        const char* dir;
        const char* name;
        bool other_mount;
    };
    const Entry entries[] = {
        {"a/b", "point", true}, {".", "filepoint", true}, {".", "a", false},
        {"a", "b", false},      {".", "file", false},     {".", "link", false},
    };
    std::string unsupported;
    for (const Ask& ask : asks) {
        for (const Entry& entry : entries) {
            const int dir = open((tree() / entry.dir).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
            ASSERT_GE(dir, 0) << std::strerror(errno);
            bool other_mount = !entry.other_mount;
            const std::error_code error = ask.ask(dir, entry.name, other_mount);
            close(dir);
            if (ask.kernel_may_lack && error == std::errc::not_supported) {
                unsupported.append(unsupported.empty() ? "" : ", ").append(ask.name);
                break;
            }
            EXPECT_FALSE(error) << ask.name << ", " << entry.dir << "/" << entry.name << ": "
                                << error.message();
            EXPECT_EQ(other_mount, entry.other_mount)
                << ask.name << ", " << entry.dir << "/" << entry.name;
        }
    }
    if (!unsupported.empty()) {
        GTEST_SKIP() << "this kernel does not give: " << unsupported;
    }
}

// Nothing the mounts show is touched; the mount points stay with the folders above them, each
// named once, and everything else goes. Once unmounted, they go like any folder.
TEST_F(MountedTree, RemovalLeavesTheMountPointsAndTheFoldersAboveThem) {
    if (!inside()) {
        return;
    }
    std::set<std::string> left;
    const auto note = [&](const fs::path& path, std::string_view why) {
        EXPECT_TRUE(why.starts_with("the root of another mount")) << why;
        EXPECT_TRUE(left.insert(kit::path_to_utf8(path)).second) << "named twice: " << path;
    };
    EXPECT_FALSE(kit::remove_tree(tree(), note));
    expect_source_whole();
    EXPECT_EQ(left, (std::set<std::string>{kit::path_to_utf8(point()),
                                           kit::path_to_utf8(tree() / "filepoint")}));
    EXPECT_EQ(kit_test::entries(tree()), (std::set<std::string>{"a", "filepoint"}));
    EXPECT_EQ(kit_test::entries(tree() / "a"), std::set<std::string>{"b"});
    EXPECT_EQ(kit_test::entries(tree() / "a" / "b"), std::set<std::string>{"point"});

    unmount_all();
    left.clear();
    EXPECT_FALSE(kit::remove_tree(tree(), note));
    EXPECT_EQ(left, std::set<std::string>{});
    EXPECT_FALSE(kit::path_exists(tree()));
    expect_source_whole();
}

// A tree that is itself the root of a mount is left whole.
TEST_F(MountedTree, AMountedTreeIsLeftWhole) {
    if (!inside()) {
        return;
    }
    std::vector<std::string> left;
    EXPECT_FALSE(kit::remove_tree(point(), [&](const fs::path& path, std::string_view) {
        left.push_back(kit::path_to_utf8(path));
    }));
    EXPECT_EQ(left, std::vector<std::string>{kit::path_to_utf8(point())});
    expect_source_whole();
}

// The state of a tree behind a run's "changed:" line names a mount point as one and lists nothing
// of what the mount shows; a file mounted over another is read as the file it shows.
TEST_F(MountedTree, TreeStateNamesAMountPointWithoutEnteringIt) {
    if (!inside()) {
        return;
    }
    const kit::TreeState state = kit::take_tree_state(tree());
    EXPECT_EQ(state.unreadable, 0u) << state.last_unreadable.message();
    EXPECT_EQ(kit::describe_tree_changes({}, state),
              "+ a/, + a/b/, + a/b/point/ (another mount, not entered), + a/beside (13 bytes), "
              "+ file (9 bytes), + filepoint (11 bytes), + link -> a/b/point, + plain/, "
              "+ plain/file (15 bytes)");
}
#endif

#ifdef _WIN32
// A file that another process (here this one, which counts the same) holds open without sharing
// is refused at once, in words that say so and name the file: Windows has no FIFO in a home, but
// this is its way to keep a reader waiting, were it to retry.
TEST(HeldFiles, AreRefusedAtOnceNamingTheFile) {
    expect_passes([] {
        const kit::SandboxHome outer = kit::create_sandbox_home();
        const fs::path path = outer.path() / "held";
        kit::require(kit::write_file(path, "x"));
        const HANDLE held = CreateFileW(kit::long_path(path).c_str(), GENERIC_READ, 0, nullptr,
                                        OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
        ASSERT_NE(held, INVALID_HANDLE_VALUE) << kit::last_win32_error().message();
        std::string bytes;
        const std::error_code read = kit::read_file(path, bytes);
        const std::error_code written = kit::write_file(path, "y");
        CloseHandle(held);
        const std::string sharing = kit::win32_error(ERROR_SHARING_VIOLATION).message();
        EXPECT_EQ(kit::describe_file_error(path, read), kit::path_to_utf8(path) + ": " + sharing);
        EXPECT_EQ(written, kit::win32_error(ERROR_SHARING_VIOLATION)) << written.message();
    });
}

// A hook may leave read-only files and folders; they go with the rest.
TEST(RemoveTree, RemovesReadOnlyEntries) {
    expect_passes([] {
        const kit::SandboxHome outer = kit::create_sandbox_home();
        const fs::path tree = outer.path() / "tree";
        kit::require(kit::make_directories(tree / "locked"));
        kit::require(kit::write_file(tree / "locked" / "file", "x"));
        for (const fs::path& path : {tree / "locked" / "file", tree / "locked"}) {
            fs::permissions(kit::long_path(path), fs::perms::owner_write, fs::perm_options::remove);
        }
        EXPECT_FALSE(kit::remove_tree(tree));
        EXPECT_FALSE(kit::path_exists(tree));
    });
}
#endif

#ifdef _WIN32
// Makes the empty folder `junction` a junction to the folder `target`: the reparse data of the
// mount-point kind, which volume mount points share, with the target as substitute and print
// name.
std::error_code make_junction(const fs::path& junction, const fs::path& target) {
    const std::wstring print = fs::absolute(target).wstring();
    const std::wstring substitute = L"\\??\\" + print;
    const std::size_t substitute_bytes = substitute.size() * sizeof(wchar_t);
    const std::size_t print_bytes = print.size() * sizeof(wchar_t);
    // Tag, data length, reserved; then the names' offsets and lengths; then both names, each
    // with its terminating NUL.
    const std::size_t names = substitute_bytes + print_bytes + 2 * sizeof(wchar_t);
    std::vector<unsigned char> data(16 + names, 0);
    const auto put = [&](std::size_t offset, auto value) {
        std::memcpy(data.data() + offset, &value, sizeof value);
    };
    put(0, DWORD{IO_REPARSE_TAG_MOUNT_POINT});
    put(4, static_cast<WORD>(8 + names));
    put(8, WORD{0});
    put(10, static_cast<WORD>(substitute_bytes));
    put(12, static_cast<WORD>(substitute_bytes + sizeof(wchar_t)));
    put(14, static_cast<WORD>(print_bytes));
    std::memcpy(data.data() + 16, substitute.data(), substitute_bytes);
    std::memcpy(data.data() + 16 + substitute_bytes + sizeof(wchar_t), print.data(), print_bytes);

    const HANDLE folder =
        CreateFileW(kit::long_path(junction).c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                    FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (folder == INVALID_HANDLE_VALUE) {
        return kit::last_win32_error();
    }
    DWORD returned = 0;
    const BOOL made =
        DeviceIoControl(folder, FSCTL_SET_REPARSE_POINT, data.data(),
                        static_cast<DWORD>(data.size()), nullptr, 0, &returned, nullptr);
    const std::error_code error = made ? std::error_code() : kit::last_win32_error();
    CloseHandle(folder);
    return error;
}

// A junction in a home goes as a link goes: never entered, what it points to stays.
TEST(RemoveTree, RemovesAJunctionButNotWhatItPointsTo) {
    expect_passes([] {
        const kit::SandboxHome outer = kit::create_sandbox_home();
        const auto [kept, tree] = make_kept_and_tree(outer);
        kit::require(kit::make_directories(tree / "junction"));
        const std::error_code error = make_junction(tree / "junction", kept);
        if (error || kit::entry_kind(tree / "junction") != kit::EntryKind::link) {
            GTEST_SKIP() << "this system made no junction: " << error.message();
        }
        ASSERT_TRUE(kit::path_exists(tree / "junction" / "inner" / "file"))
            << "the junction does not lead to its target";
        EXPECT_FALSE(kit::remove_tree(tree));
        EXPECT_FALSE(kit::path_exists(tree));
        EXPECT_EQ(kit_test::read_bytes(kept / "inner" / "file"), "x");
    });
}
#endif

}  // namespace
