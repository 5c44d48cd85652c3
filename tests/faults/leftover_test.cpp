// A whole run of the check program, passing or failing, leaves nothing in the temporary directory.
#include <gtest/gtest.h>

#include <filesystem>
#include <stdexcept>
#include <string>
#include <string_view>

#include "kit/core/stop.hpp"
#include "kit/files/path_text.hpp"
#include "kit/sandbox/sandbox_home.hpp"
#include "tests/faults/check_program.hpp"

namespace {

namespace fs = std::filesystem;
using namespace faults_test;

struct WholeRun {
    std::string_view name;
    const fs::path* program;
    std::string_view fault;
    int exit_code;
};

class Leftovers : public testing::TestWithParam<WholeRun> {};

// The child gets a temporary directory of its own, inside a sandbox home of this test, so that
// whatever it leaves there is its own.
TEST_P(Leftovers, NoneInTheTemporaryDirectory) {
    const WholeRun& row = GetParam();
    kit::SandboxHome parent;
    try {
        parent = kit::create_sandbox_home();
    } catch (const kit::CaseStop& stop) {
        FAIL() << stop.message;
    }
    const fs::path temp = parent.path() / "tmp";
    fs::create_directory(temp);
    const std::string temp_text = kit::path_to_utf8(temp);

    const ProgramRun run = run_check_program(*row.program, {},
                                             {{"HOOK_FAULT", std::string(row.fault)},
                                              {"TMPDIR", temp_text},  // POSIX
                                              {"TMP", temp_text},     // Windows
                                              {"TEMP", temp_text}});
    EXPECT_EQ(run.exit_code, row.exit_code) << run.output;

    std::string left;
    for (const auto& entry : fs::directory_iterator(temp)) {
        left += kit::path_to_utf8(entry.path().filename()) + "\n";
    }
    EXPECT_EQ(left, "") << "left in the temporary directory";
}

INSTANTIATE_TEST_SUITE_P(
    Runs, Leftovers,
    testing::Values(WholeRun{"all_passing", &kFaultyCheckProgram, "", 0},
                    WholeRun{"hook_check_exits_1", &kFaultyCheckProgram, "check-exit-1", 101},
                    WholeRun{"hook_idle_exits_1", &kFaultyCheckProgram, "idle-exit-1", 101},
                    WholeRun{"spool_open_at_the_stop", &kFaultyCheckProgram, "check-rows-pending",
                             101},
                    WholeRun{"hook_missing", &kMissingHookCheckProgram, "", 101}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
