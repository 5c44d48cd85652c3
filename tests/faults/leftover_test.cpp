// A whole run of the check program, passing or failing, leaves nothing in the temporary directory.
#include <gtest/gtest.h>

#include <filesystem>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#ifndef _WIN32
#include <unistd.h>
#endif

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
    // Runs the program as an ordinary user would: permission bits bind it (see as_ordinary_user).
    bool ordinary_user = false;
    // A line that each listing of a home in the report shows exactly once.
    std::string_view listed_once = {};
};

#ifndef _WIN32
// util-linux, which every Debian system has.
constexpr const char* kSetpriv = "/usr/bin/setpriv";
#endif

// The program and arguments that run `program` bound by permission bits. Root is, once
// the two capabilities that override them are out of its bounding set; the hook it starts
// inherits that set. Any other user is bound anyway. False when this cannot be arranged.
bool as_ordinary_user(fs::path& program, std::vector<std::string>& args) {
#ifdef _WIN32
    (void)program;
    (void)args;
    return false;
#else
    if (geteuid() != 0) {
        return true;
    }
    if (!fs::exists(kSetpriv)) {
        return false;
    }
    args.insert(args.begin(),
                {"--bounding-set=-dac_override,-dac_read_search", "--", program.string()});
    program = kSetpriv;
    return true;
#endif
}

std::size_t occurrences(const std::string& text, std::string_view part) {
    std::size_t count = 0;
    for (std::size_t at = text.find(part); at != std::string::npos;
         at = text.find(part, at + part.size())) {
        ++count;
    }
    return count;
}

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

    fs::path program = *row.program;
    std::vector<std::string> args;
    if (row.ordinary_user && !as_ordinary_user(program, args)) {
        GTEST_SKIP() << "cannot run as a user whom permission bits bind";
    }
    const ProgramRun run = run_check_program(program, args,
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
    if (!row.listed_once.empty()) {
        const std::size_t listings = occurrences(run.output, "\nsandbox ");
        EXPECT_GT(listings, 0u) << run.output;
        EXPECT_EQ(occurrences(run.output, row.listed_once), listings) << run.output;
    }
}

const WholeRun kWholeRuns[] = {
    {"all_passing", &kFaultyCheckProgram, "", 0},
    {"hook_check_exits_1", &kFaultyCheckProgram, "check-exit-1", 101},
    {"hook_idle_exits_1", &kFaultyCheckProgram, "idle-exit-1", 101},
    {"spool_open_at_the_stop", &kFaultyCheckProgram, "check-rows-pending", 101},
    {"hook_missing", &kMissingHookCheckProgram, "", 101},
#ifndef _WIN32
    // A chain 5000 folders deep: its path is far past what the kernel takes whole.
    {"deep_chain", &kFaultyCheckProgram, "check-deep-chain", 0},
    {"deep_chain_listed", &kFaultyCheckProgram, "check-deep-chain,check-exit-1", 101},
    // Entries of mode 000, which their owner can neither list nor enter.
    {"mode_000", &kFaultyCheckProgram, "check-mode-000", 0, true},
    {"mode_000_listed", &kFaultyCheckProgram, "check-mode-000,check-exit-1", 101, true,
     "\n    locked/"},
#endif
};

INSTANTIATE_TEST_SUITE_P(Runs, Leftovers, testing::ValuesIn(kWholeRuns),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
