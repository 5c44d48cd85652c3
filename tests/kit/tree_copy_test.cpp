// The copy of a tree that --keep_sandbox keeps for a replay: bytes, kinds and permission bits as
// they were, past the classic path limit, and entries no copy may open never opened.
#include "kit/files/tree_copy.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "kit/core/checks.hpp"
#include "kit/files/directories.hpp"
#include "kit/files/file_io.hpp"
#include "kit/files/native_files.hpp"
#include "kit/files/path_text.hpp"
#include "kit/sandbox/sandbox_home.hpp"
#include "tests/kit/kit_fixture.hpp"

#ifndef _WIN32
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <unistd.h>
#endif

namespace {

namespace fs = std::filesystem;
using kit_test::expect_passes;
using kit_test::read_bytes;

// The names in `folder`, through the kit's own listing: the C runtime's stops at 260 characters.
std::set<std::string> names_in(const fs::path& folder) {
    std::set<std::string> names;
    std::error_code error;
    kit::DirectoryReader reader(folder, error);
    EXPECT_FALSE(error) << error.message();
    kit::DirectoryEntry entry;
    while (!error && reader.next(entry, error) == kit::DirectoryReader::Result::entry) {
        names.insert(kit::path_to_utf8(entry.name));
    }
    EXPECT_FALSE(error) << error.message();
    return names;
}

// Files in folders three deep, below a folder whose path is past 260 characters.
TEST(TreeCopy, CopiesFoldersAndBytesPastTheClassicLimit) {
    expect_passes([] {
        const kit::SandboxHome outer = kit::create_sandbox_home();
        fs::path base = outer.path();
        for (char letter = 'a'; base.native().size() < 300; ++letter) {
            base /= std::string(40, letter);
        }
        const fs::path tree = base / "tree";
        kit::require(kit::make_directories(tree / "a" / "b" / "c"));
        kit::require(kit::make_directories(tree / "empty"));
        kit::require(kit::write_file(tree / "top", "top bytes"));
        kit::require(kit::write_file(tree / "a" / "b" / "c" / "deep", std::string(100000, 'x')));
        kit::require(kit::write_file(tree / "a" / "nothing", ""));

        std::vector<kit::UncopiedEntry> uncopied;
        EXPECT_FALSE(kit::copy_tree(tree, base / "copy", uncopied));
        EXPECT_TRUE(uncopied.empty());
        const fs::path copy = base / "copy";
        EXPECT_EQ(names_in(copy), (std::set<std::string>{"a", "empty", "top"}));
        EXPECT_EQ(read_bytes(copy / "top"), "top bytes");
        EXPECT_EQ(read_bytes(copy / "a" / "b" / "c" / "deep"), std::string(100000, 'x'));
        EXPECT_EQ(read_bytes(copy / "a" / "nothing"), "");
        EXPECT_EQ(kit::entry_kind(copy / "empty"), kit::EntryKind::directory);
        EXPECT_TRUE(names_in(copy / "empty").empty());
    });
}

// A copy goes to a new folder only: one in the way is neither merged into nor changed.
TEST(TreeCopy, RefusesATargetThatExists) {
    expect_passes([] {
        const kit::SandboxHome outer = kit::create_sandbox_home();
        kit::require(kit::make_directories(outer.path() / "tree"));
        kit::require(kit::write_file(outer.path() / "tree" / "file", "new"));
        kit::require(kit::make_directories(outer.path() / "copy"));
        kit::require(kit::write_file(outer.path() / "copy" / "file", "old"));
        std::vector<kit::UncopiedEntry> uncopied;
        EXPECT_EQ(kit::copy_tree(outer.path() / "tree", outer.path() / "copy", uncopied),
                  std::errc::file_exists);
        EXPECT_EQ(read_bytes(outer.path() / "copy" / "file"), "old");
    });
}

// A copy no longer wanted stops at the entry it is told to, whatever is left to copy, and says
// why; the partial copy stays for its owner to remove.
TEST(TreeCopy, StopsAtOnceWhenAskedTo) {
    constexpr int kFiles = 50;
    int asked = 0;
    expect_passes([&] {
        const kit::SandboxHome outer = kit::create_sandbox_home();
        const fs::path tree = outer.path() / "tree";
        for (int folder = 0; folder < 2; ++folder) {
            const fs::path sub = tree / std::to_string(folder);
            kit::require(kit::make_directories(sub));
            for (int file = 0; file < kFiles; ++file) {
                kit::require(kit::write_file(sub / std::to_string(file), "x"));
            }
        }
        std::vector<kit::UncopiedEntry> uncopied;
        const fs::path copy = outer.path() / "copy";
        // Five entries go, the sixth does not.
        const auto stopped = [&] { return ++asked > 5; };
        EXPECT_EQ(kit::copy_tree(tree, copy, uncopied, stopped), std::errc::operation_canceled);
        std::size_t copied = 0;
        for (const std::string& folder : names_in(copy)) {
            copied += names_in(copy / folder).size();
        }
        EXPECT_LE(copied, 5u);
    });
    EXPECT_EQ(asked, 6);  // never asked again once it said stop
}

#ifndef _WIN32
mode_t mode_of(const fs::path& path) {
    struct stat info {};
    EXPECT_EQ(lstat(path.c_str(), &info), 0) << path << ": " << std::strerror(errno);
    return info.st_mode;
}

// One entry of a kind a hook may leave, made in the tree's folder "sub", and what its copy
// must be. `uncopied` is the kind the copy reports it as, or nothing when it is copied.
struct KindRow {
    std::string_view name;
    // Makes the entry `path`; false when this system does not let the test make it.
    bool (*make)(const fs::path& path);
    void (*check)(const fs::path& source, const fs::path& copy);
    std::optional<kit::NotRegularFile> uncopied;
};

bool make_file_0751(const fs::path& path) {
    kit::require(kit::write_file(path, std::string_view("bytes\0and more", 14)));
    return chmod(path.c_str(), 0751) == 0;
}

void expect_same_file(const fs::path& source, const fs::path& copy) {
    EXPECT_TRUE(S_ISREG(mode_of(copy)));
    EXPECT_EQ(mode_of(copy) & 07777, mode_of(source) & 07777);
    EXPECT_EQ(read_bytes(copy), read_bytes(source));
}

// A file that a umask of 022 or 077 would strip: the copy has the bits all the same.
bool make_file_0777(const fs::path& path) {
    kit::require(kit::write_file(path, "x"));
    return chmod(path.c_str(), 0777) == 0;
}

// A file its owner may only read: the copy is written all the same and keeps the bits.
bool make_read_only_file(const fs::path& path) {
    kit::require(kit::write_file(path, "read only"));
    return chmod(path.c_str(), 0400) == 0;
}

// A link to a folder outside the tree, with files in it: copied as the link, never followed.
bool make_link_out(const fs::path& path) {
    const fs::path outside = path.parent_path().parent_path().parent_path() / "outside";
    kit::require(kit::make_directories(outside));
    kit::require(kit::write_file(outside / "not-in-the-tree", "x"));
    return symlink(outside.c_str(), path.c_str()) == 0;
}

void expect_same_link(const fs::path& source, const fs::path& copy) {
    EXPECT_TRUE(S_ISLNK(mode_of(copy)));
    EXPECT_EQ(fs::read_symlink(copy), fs::read_symlink(source));
}

// A link longer than the first guess at its length.
bool make_long_link(const fs::path& path) {
    return symlink(std::string(3000, 'l').c_str(), path.c_str()) == 0;
}

bool make_fifo(const fs::path& path) {
    return mkfifo(path.c_str(), 0640) == 0;
}

// The FIFO has no writer: opening it to read would wait forever.
void expect_a_fifo(const fs::path& source, const fs::path& copy) {
    EXPECT_TRUE(S_ISFIFO(mode_of(copy)));
    EXPECT_EQ(mode_of(copy) & 07777, mode_of(source) & 07777);
}

// A socket with no listener left: opening it fails, connecting to it would be refused.
// Bound through the folder's descriptor: the test's home may be longer than a socket's address.
bool make_socket(const fs::path& path) {
    const int folder = open(path.parent_path().c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string text =
        "/proc/self/fd/" + std::to_string(folder) + "/" + path.filename().string();
    bool bound = false;
    if (folder >= 0 && fd >= 0 && text.size() < sizeof address.sun_path) {
        std::memcpy(address.sun_path, text.c_str(), text.size() + 1);
        bound = bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    }
    EXPECT_TRUE(bound) << "no socket at " << path << ": " << std::strerror(errno);
    close(fd);
    close(folder);
    return bound;
}

// /dev/zero again, which a copy that opened it would read without end; only root may make it.
bool make_zero_device(const fs::path& path) {
    return mknod(path.c_str(), S_IFCHR | 0600, makedev(1, 5)) == 0;
}

void expect_absent(const fs::path&, const fs::path& copy) {
    struct stat info {};
    EXPECT_NE(lstat(copy.c_str(), &info), 0) << copy;
}

// A folder its owner may read and enter but not write, with a file in it: filled all the same.
bool make_read_only_folder(const fs::path& path) {
    kit::require(kit::make_directories(path));
    kit::require(kit::write_file(path / "inside", "x"));
    return chmod(path.c_str(), 0500) == 0;
}

void expect_read_only_folder(const fs::path& source, const fs::path& copy) {
    EXPECT_EQ(mode_of(copy) & 07777, mode_of(source) & 07777);
    EXPECT_EQ(read_bytes(copy / "inside"), "x");
    chmod(copy.c_str(), 0700);  // for the removal of the test's home as an ordinary user
}

// 256 MiB with data in the middle: the copy keeps the size, the data and the holes.
constexpr off_t kSparseSize = off_t{256} << 20;
constexpr off_t kSparseDataAt = off_t{100} << 20;
constexpr std::string_view kSparseData = "data between two holes";

bool make_sparse_file(const fs::path& path) {
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    const bool made = fd >= 0 &&
                      pwrite(fd, kSparseData.data(), kSparseData.size(), kSparseDataAt) ==
                          static_cast<ssize_t>(kSparseData.size()) &&
                      ftruncate(fd, kSparseSize) == 0;
    close(fd);
    struct stat info {};
    // A file system without holes cannot show that the copy keeps them.
    return made && stat(path.c_str(), &info) == 0 && info.st_blocks * 512 < kSparseSize;
}

void expect_sparse_copy(const fs::path&, const fs::path& copy) {
    struct stat info {};
    ASSERT_EQ(lstat(copy.c_str(), &info), 0);
    EXPECT_EQ(info.st_size, kSparseSize);
    EXPECT_LT(info.st_blocks * 512, off_t{8} << 20) << "the holes were written out";
    const int fd = open(copy.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    std::string before(64, 'x'), data(kSparseData.size(), '\0');
    EXPECT_EQ(pread(fd, before.data(), before.size(), kSparseDataAt - 64), 64);
    EXPECT_EQ(pread(fd, data.data(), data.size(), kSparseDataAt),
              static_cast<ssize_t>(data.size()));
    close(fd);
    EXPECT_EQ(before, std::string(64, '\0'));
    EXPECT_EQ(data, kSparseData);
}

const KindRow kKindRows[] = {
    {"file_with_its_bits", make_file_0751, expect_same_file, {}},
    {"file_the_umask_would_strip", make_file_0777, expect_same_file, {}},
    {"read_only_file", make_read_only_file, expect_same_file, {}},
    {"link_out_of_the_tree", make_link_out, expect_same_link, {}},
    {"long_link", make_long_link, expect_same_link, {}},
    {"fifo", make_fifo, expect_a_fifo, {}},
    {"socket", make_socket, expect_absent, kit::NotRegularFile::socket},
    {"character_device", make_zero_device, expect_absent, kit::NotRegularFile::character_device},
    {"read_only_folder", make_read_only_folder, expect_read_only_folder, {}},
    {"sparse_file", make_sparse_file, expect_sparse_copy, {}},
};

class TreeCopyKinds : public testing::TestWithParam<KindRow> {};

TEST_P(TreeCopyKinds, CopyEachAsWhatItIs) {
    const KindRow& row = GetParam();
    expect_passes([&] {
        const kit::SandboxHome outer = kit::create_sandbox_home();
        const fs::path tree = outer.path() / "t";
        kit::require(kit::make_directories(tree / "sub"));
        if (!row.make(tree / "sub" / "e")) {
            GTEST_SKIP() << "this system does not let the test make it: " << std::strerror(errno);
        }
        std::vector<kit::UncopiedEntry> uncopied;
        const std::error_code error = kit::copy_tree(tree, outer.path() / "c", uncopied);
        ASSERT_FALSE(error) << error.message();
        row.check(tree / "sub" / "e", outer.path() / "c" / "sub" / "e");
        if (row.uncopied) {
            ASSERT_EQ(uncopied.size(), 1u);
            EXPECT_EQ(uncopied.front().path, fs::path("sub") / "e");
            EXPECT_EQ(uncopied.front().kind, *row.uncopied);
        } else {
            EXPECT_TRUE(uncopied.empty());
        }
    });
}

INSTANTIATE_TEST_SUITE_P(Entries, TreeCopyKinds, testing::ValuesIn(kKindRows),
                         [](const auto& info) { return std::string(info.param.name); });

std::size_t open_descriptors() {
    std::size_t count = 0;
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator("/proc/self/fd")) {
        ++count;
    }
    return count;
}

// A chain far deeper than any path the kernel takes whole, with a file every hundred levels:
// copied whole, and with no descriptor left open, the copy's or the chain's.
constexpr int kChainDepth = 3000;

TEST(TreeCopy, CopiesAChainPastThePathLimit) {
    expect_passes([] {
        const kit::SandboxHome outer = kit::create_sandbox_home();
        const fs::path tree = outer.path() / "tree";
        kit::require(kit::make_directories(tree));
        int dir = open(tree.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        for (int level = 0; level < kChainDepth && dir >= 0; ++level) {
            const int next = mkdirat(dir, "d", 0700) == 0
                                 ? openat(dir, "d", O_RDONLY | O_DIRECTORY | O_CLOEXEC)
                                 : -1;
            if (level % 100 == 0 && next >= 0) {
                const int file = openat(next, "file", O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
                EXPECT_EQ(write(file, "x", 1), 1);
                close(file);
            }
            close(dir);
            dir = next;
        }
        ASSERT_GE(dir, 0) << std::strerror(errno);
        close(dir);

        const std::size_t before = open_descriptors();
        std::vector<kit::UncopiedEntry> uncopied;
        const std::error_code error = kit::copy_tree(tree, outer.path() / "copy", uncopied);
        EXPECT_FALSE(error) << error.message();
        EXPECT_EQ(open_descriptors(), before);

        int depth = 0, files = 0;
        dir = open((outer.path() / "copy").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        while (dir >= 0) {
            struct stat info {};
            files += fstatat(dir, "file", &info, 0) == 0 && info.st_size == 1 ? 1 : 0;
            const int next = openat(dir, "d", O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            close(dir);
            dir = next;
            depth += next >= 0 ? 1 : 0;
        }
        EXPECT_EQ(depth, kChainDepth);
        EXPECT_EQ(files, kChainDepth / 100);
    });
}
#endif

}  // namespace
