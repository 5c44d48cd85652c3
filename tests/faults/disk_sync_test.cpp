// A whole pass asks the disk for no sync. Every home is thrown away when its case ends, so
// neither the check program's seeding nor the stand-in has anything to keep through a power cut,
// and a sync would only make each case wait for the disk.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "kit/files/path_text.hpp"
#include "kit/sandbox/sandbox_home.hpp"
#include "tests/faults/check_program.hpp"

namespace {

namespace fs = std::filesystem;
using namespace faults_test;

const fs::path kStrace = "/usr/bin/strace";

// strace's log lines that record a sync call: "1234 fdatasync(5) = 0".
std::string sync_calls(const fs::path& log) {
    std::ifstream in(log);
    std::string line;
    std::string calls;
    while (std::getline(in, line)) {
        if (line.find("sync") != std::string::npos && line.find('(') != std::string::npos) {
            calls.append(line).append("\n");
        }
    }
    return calls;
}

TEST(DiskSyncs, NoneInAWholePassAgainstTheStandIn) {
    if (!fs::exists(kStrace)) {
        GTEST_SKIP() << "strace is not installed (scripts/install-deps)";
    }
    // The log lives in a home of its own, which is removed with it.
    const kit::SandboxHome scratch = kit::create_sandbox_home();
    const fs::path log = scratch.path() / "strace.log";
    const ProgramRun run = run_check_program(
        kStrace,
        {"-f", "-o", kit::path_to_utf8(log), "-e",
         "trace=fsync,fdatasync,msync,sync_file_range,syncfs",
         kit::path_to_utf8(kFaultyCheckProgram)},
        // LeakSanitizer cannot work under a tracer; every other test runs the leak check.
        {{"HOOK_FAULT", ""}, {"ASAN_OPTIONS", "detect_leaks=0"}});
    ASSERT_EQ(run.exit_code, 0) << run.output;
    EXPECT_EQ(sync_calls(log), "");
}

}  // namespace
