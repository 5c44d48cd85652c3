// A hook that bind-mounts a folder of the machine into its home: the removal of the home leaves
// every file of that folder where it was, says on standard error which path it left, and the
// case's verdict is what it would be without the mount. The check program runs in a mount
// namespace of its own, so the mount ends with it and never reaches this machine's view.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "kit/core/stop.hpp"
#include "kit/files/file_io.hpp"
#include "kit/files/path_text.hpp"
#include "kit/sandbox/sandbox_home.hpp"
#include "tests/faults/check_program.hpp"

namespace {

namespace fs = std::filesystem;
using namespace faults_test;

// util-linux, which every Debian system has.
constexpr const char* kUnshare = "/usr/bin/unshare";
constexpr std::string_view kCase = "hook_check_no_messages_returns_empty";

struct MountRun {
    std::string_view name;
    std::string_view fault;
    int exit_code;
    bool passes;
};

// Root, a mount namespace of the check program's own, and a scratch folder with the folder to
// mount (outside the temporary directory the program is given) and that temporary directory.
class MountScene : public testing::Test {
  protected:
    void SetUp() override {
        if (geteuid() != 0) {
            GTEST_SKIP() << "only root may bind-mount a folder";
        }
        const ProgramRun probe = run_check_program(
            kUnshare, {"--mount", "--propagation=private", "--", "/bin/true"}, {});
        if (probe.exit_code != 0) {
            GTEST_SKIP() << "this system refuses a mount namespace: " << probe.output;
        }
        try {
            parent_ = kit::create_sandbox_home();
        } catch (const kit::CaseStop& stop) {
            FAIL() << stop.message;
        }
        fs::create_directories(outside());
        fs::create_directory(temp());
    }

    fs::path outside() const { return parent_.path() / "outside"; }
    fs::path temp() const { return parent_.path() / "tmp"; }

    // The faulty check program with `args`, in a mount namespace of its own, mounting outside().
    ProgramRun run_in_namespace(const std::vector<std::string>& args,
                                std::string_view fault) const {
        std::vector<std::string> command{"--mount", "--propagation=private", "--",
                                         kFaultyCheckProgram.string()};
        command.insert(command.end(), args.begin(), args.end());
        return run_check_program(kUnshare, command,
                                 {{"HOOK_FAULT", std::string(fault)},
                                  {"HOOK_MOUNT_SOURCE", kit::path_to_utf8(outside())},
                                  {"TMPDIR", kit::path_to_utf8(temp())}});
    }

  private:
    kit::SandboxHome parent_;
};

class MountInHome : public MountScene, public testing::WithParamInterface<MountRun> {};

// The one entry of `dir`, or an empty path when it holds none or several.
fs::path only_entry(const fs::path& dir) {
    fs::path found;
    int count = 0;
    for (const auto& entry : fs::directory_iterator(dir)) {
        found = entry.path();
        ++count;
    }
    return count == 1 ? found : fs::path();
}

TEST_P(MountInHome, LeavesTheMountedFilesAndSaysWhichPathWasLeft) {
    const MountRun& row = GetParam();
    const fs::path outside = this->outside();
    const fs::path temp = this->temp();
    fs::create_directories(outside / "sub");
    ASSERT_FALSE(kit::write_file(outside / "top-file", "top"));
    ASSERT_FALSE(kit::write_file(outside / "sub" / "inner-file", "inner"));

    const ProgramRun run = run_in_namespace({filter_for(kCase)}, row.fault);

    std::string bytes;
    EXPECT_FALSE(kit::read_file(outside / "top-file", bytes)) << run.output;
    EXPECT_EQ(bytes, "top");
    EXPECT_FALSE(kit::read_file(outside / "sub" / "inner-file", bytes)) << run.output;
    EXPECT_EQ(bytes, "inner");

    EXPECT_EQ(run.exit_code, row.exit_code) << run.output;
    EXPECT_NE(run.output.find(row.passes ? ok_line(kCase) : failed_line(kCase)), std::string::npos)
        << run.output;

    // Left: the home with outer/inner/point, now an empty folder as the namespace is gone.
    const fs::path home = only_entry(temp);
    ASSERT_FALSE(home.empty()) << "the temporary directory should hold the home alone\n"
                               << run.output;
    const fs::path point = home / "outer" / "inner" / "point";
    EXPECT_EQ(only_entry(home), home / "outer") << run.output;
    EXPECT_EQ(only_entry(home / "outer"), home / "outer" / "inner") << run.output;
    EXPECT_EQ(only_entry(home / "outer" / "inner"), point) << run.output;
    EXPECT_TRUE(fs::is_empty(point)) << run.output;

    const std::string line =
        "not removed: " + kit::path_to_utf8(point) + " is the root of another mount";
    EXPECT_EQ(occurrences(run.output, "not removed: "), 1u) << run.output;
    EXPECT_NE(run.output.find(line), std::string::npos) << run.output;
}

// The copies that --keep_sandbox makes of a home before each run stop at a mount point too:
// the copy before hook-idle holds the folder the hook mounted onto, empty, and the run's replay
// line names it as not copied.
using MountInKeptHome = MountScene;

TEST_F(MountInKeptHome, IsNotCopiedAndIsNamedInTheReplayLine) {
    const fs::path outside = this->outside();
    const fs::path temp = this->temp();
    ASSERT_FALSE(kit::write_file(outside / "top-file", "top"));
    const ProgramRun run = run_in_namespace(
        {filter_for("full_hook_chain_deliver_check_idle"), "--keep_sandbox=failed"},
        "check-bind-mount,idle-exit-1");
    EXPECT_EQ(run.exit_code, 101) << run.output;
    std::string bytes;
    EXPECT_FALSE(kit::read_file(outside / "top-file", bytes)) << run.output;
    EXPECT_EQ(bytes, "top");

    fs::path runs;
    for (const auto& entry : fs::directory_iterator(temp)) {
        if (entry.path().extension() == ".runs") {
            runs = entry.path();
        }
    }
    ASSERT_FALSE(runs.empty()) << "no copies kept\n" << run.output;
    const fs::path copied_point = runs / "3-hook-idle" / "home" / "outer" / "inner" / "point";
    EXPECT_TRUE(fs::is_directory(copied_point)) << run.output;
    EXPECT_FALSE(fs::exists(copied_point / "top-file")) << "the copy entered the mount";
    EXPECT_NE(run.output.find("outer/inner/point (the root of another mount)"), std::string::npos)
        << run.output;
}

const MountRun kMountRuns[] = {
    {"case_passes", "check-bind-mount", 0, true},
    {"case_fails", "check-bind-mount,check-exit-1", 101, false},
};

INSTANTIATE_TEST_SUITE_P(Runs, MountInHome, testing::ValuesIn(kMountRuns),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
