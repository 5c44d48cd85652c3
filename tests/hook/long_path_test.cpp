// A data home far past the classic Windows limit of 260 characters, as a long TEMP makes it, and
// far past the 512 bytes that SQLite's own POSIX file layer takes for a database, as a long
// TMPDIR makes it: every command works there, on the plain path the host gives it.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <system_error>

#include "kit/files/directories.hpp"
#include "kit/files/file_io.hpp"
#include "kit/files/path_text.hpp"
#include "kit/files/tree_removal.hpp"
#include "tests/hook/hook_output_decoder.hpp"
#include "tests/hook/vesk_fixture.hpp"

#ifdef __linux__
#include <unistd.h>
#endif

namespace hook_test {
namespace {
namespace fs = std::filesystem;

constexpr std::string_view kAgent = "long-path-agent";
constexpr std::string_view kSession = "test-session-long-path-901";

// The test's own file calls go through the kit's file layer, which takes paths of any length.
void write_at_length(const fs::path& path, const std::string& bytes) {
    const std::error_code error = kit::write_file(path, bytes);
    ASSERT_FALSE(error) << kit::path_to_utf8(path) << ": " << error.message();
}

bool exists_at_length(const fs::path& path) {
    return kit::path_exists(path);
}

void make_folders_at_length(const fs::path& path) {
    const std::error_code error = kit::make_directories(path);
    ASSERT_FALSE(error) << kit::path_to_utf8(path) << ": " << error.message();
}

// Removes the deep folder before the sandbox home goes, also when the test fails half-way.
class DeepFolder {
  public:
    explicit DeepFolder(fs::path root) : root_(std::move(root)) { make_folders_at_length(root_); }
    DeepFolder(const DeepFolder&) = delete;
    DeepFolder& operator=(const DeepFolder&) = delete;
    ~DeepFolder() { kit::remove_tree(root_); }

  private:
    fs::path root_;
};

class LongPaths : public VeskTest {
  protected:
    // Runs every command in `data_home`, a folder below `top`, which is made for the test and
    // removed after it; the spool's journal in it is at least `least` bytes long.
    void expect_every_command_works(const fs::path& top, const fs::path& data_home,
                                    std::size_t least) {
        const DeepFolder cleanup(top);
        const fs::path perch = data_home / "veskery" / kAgent;
        ASSERT_GT(kit::path_to_utf8(perch / "spool.db-journal").size(), least);
        make_folders_at_length(perch / "inbox");
        write_at_length(
            perch / "info.json",
            nlohmann::ordered_json{{"agent_id", kAgent}, {"session_id", kSession}}.dump());
        ASSERT_TRUE(exists_at_length(perch / "info.json"));
        VeskEnvironment variables = environment(kSession);
        variables.kvt_home = kit::path_to_utf8(data_home);

        const VeskRun delivered =
            run_vesk(variables, {"deliver", std::string(kAgent), "friend"}, "from far away");
        EXPECT_EQ(delivered.exit_code, 0) << delivered.err;
        EXPECT_EQ(delivered.err, "");
        EXPECT_TRUE(exists_at_length(perch / "spool.db"));
        EXPECT_TRUE(exists_at_length(perch / ".has-messages"));

        const VeskRun checked =
            run_vesk(variables, {"hook-check"}, hook_event("hook-check", kSession));
        EXPECT_EQ(checked.err, "");
        const std::vector<DecodedMessage> expected{{"friend", "from far away"}};
        EXPECT_EQ(decode_hook_output(checked.out), expected);
        EXPECT_FALSE(exists_at_length(perch / ".has-messages"));
        EXPECT_TRUE(exists_at_length(data_home / "veskery" / ".session-cache"));

        const VeskRun idle = run_vesk(variables, {"hook-idle"}, hook_event("hook-idle", kSession));
        EXPECT_EQ(idle.err, "");
        EXPECT_TRUE(exists_at_length(perch / ".idle-ready"));

        const VeskRun again =
            run_vesk(variables, {"hook-check"}, hook_event("hook-check", kSession));
        EXPECT_EQ(again.err, "");
        EXPECT_EQ(again.out, "") << "the message was not marked delivered";
        EXPECT_FALSE(exists_at_length(perch / ".idle-ready"));
    }
};

TEST_F(LongPaths, EveryCommandWorksInADataHomeOfMoreThan300Characters) {
    const fs::path top = home() / std::string(100, 'd');
    expect_every_command_works(top, top / std::string(100, 'e') / std::string(100, 'f') / ".kvt",
                               360);
}

TEST_F(LongPaths, EveryCommandWorksInADataHomeOfAbout3000Bytes) {
    const fs::path top = home() / std::string(200, 'd');
    fs::path data_home = top;
    while (kit::path_to_utf8(data_home).size() < 2900) {
        data_home /= std::string(200, 'e');
    }
    expect_every_command_works(top, data_home / ".kvt", 2900);
}

#ifdef __linux__
// Without /proc a path longer than SQLite's own layer takes cannot be reached: the error names the
// length, the limit and what is missing. vesk runs in a mount namespace of its own with an empty
// file system over /proc, which only root may make.
TEST_F(LongPaths, WithoutProcTheErrorNamesTheCauseAndTheLimit) {
    if (geteuid() != 0) {
        GTEST_SKIP() << "only root may make a mount namespace and mount in it";
    }
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    // The sanitizers' runtimes read /proc: without it they print warnings of their own on vesk's
    // standard error, and AddressSanitizer, which finds the main thread's stack there, takes the
    // stack marks the first exception leaves behind for an overflow.
    GTEST_SKIP() << "a sanitizer's runtime needs /proc";
#endif
    const fs::path top = home() / std::string(200, 'd');
    fs::path data_home = top;
    while (kit::path_to_utf8(data_home).size() < 2900) {
        data_home /= std::string(200, 'e');
    }
    const DeepFolder cleanup(top);
    const fs::path perch = data_home / ".kvt" / "veskery" / kAgent;
    make_folders_at_length(perch / "inbox");
    VeskEnvironment variables = environment(kSession);
    variables.kvt_home = kit::path_to_utf8(data_home / ".kvt");
    variables.run_under = {"/usr/bin/unshare",
                           "--mount",
                           "--propagation=private",
                           "--",
                           "/bin/sh",
                           "-c",
                           "mount -t tmpfs none /proc && exec \"$@\"",
                           "sh"};

    const VeskRun delivered =
        run_vesk(variables, {"deliver", std::string(kAgent), "friend"}, "from far away");
    const std::string spool = kit::path_to_utf8(perch / "spool.db");
    EXPECT_EQ(delivered.exit_code, 1) << delivered.err;
    EXPECT_EQ(delivered.err, "vesk: cannot open the spool \"" + spool +
                                 "\": unable to open database file: its path is " +
                                 std::to_string(spool.size()) +
                                 " bytes, more than the 504 that SQLite's file layer takes, and "
                                 "/proc/self/fd/, through which a longer one is opened, cannot "
                                 "be used\n");
}
#endif

}  // namespace
}  // namespace hook_test
