// A data home far past the classic Windows limit of 260 characters, as a long TEMP makes it:
// every command works there, on the plain path the host gives it.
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

class LongPaths : public VeskTest {};

TEST_F(LongPaths, EveryCommandWorksInADataHomeOfMoreThan300Characters) {
    const fs::path top = home() / std::string(100, 'd');
    const DeepFolder cleanup(top);
    const fs::path data_home = top / std::string(100, 'e') / std::string(100, 'f') / ".kvt";
    const fs::path perch = data_home / "veskery" / kAgent;
    ASSERT_GT(kit::path_to_utf8(perch / "spool.db-journal").size(), 360u);
    make_folders_at_length(perch / "inbox");
    write_at_length(perch / "info.json",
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

    const VeskRun checked = run_vesk(variables, {"hook-check"}, hook_event("hook-check", kSession));
    EXPECT_EQ(checked.err, "");
    const std::vector<DecodedMessage> expected{{"friend", "from far away"}};
    EXPECT_EQ(decode_hook_output(checked.out), expected);
    EXPECT_FALSE(exists_at_length(perch / ".has-messages"));
    EXPECT_TRUE(exists_at_length(data_home / "veskery" / ".session-cache"));

    const VeskRun idle = run_vesk(variables, {"hook-idle"}, hook_event("hook-idle", kSession));
    EXPECT_EQ(idle.err, "");
    EXPECT_TRUE(exists_at_length(perch / ".idle-ready"));

    const VeskRun again = run_vesk(variables, {"hook-check"}, hook_event("hook-check", kSession));
    EXPECT_EQ(again.err, "");
    EXPECT_EQ(again.out, "") << "the message was not marked delivered";
    EXPECT_FALSE(exists_at_length(perch / ".idle-ready"));
}

}  // namespace
}  // namespace hook_test
