// Cases that pass and cases that stop leave no descriptor open in the check program's process.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>

#include "kit/invocation/hook_run.hpp"
#include "kit/runner/run_case.hpp"
#include "kit/sandbox/sandbox_home.hpp"
#include "scenarios/hook_chain.hpp"

namespace {

namespace fs = std::filesystem;

std::size_t open_descriptors() {
    std::size_t count = 0;
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator("/proc/self/fd")) {
        ++count;
    }
    return count;
}

// Chooses the fault of the hook (the fault hook) for this test. Setting a variable on this
// process is safe here because no other thread runs while the test does.
class ScopedFault {
  public:
    explicit ScopedFault(const char* fault) { setenv("HOOK_FAULT", fault, 1); }
    ~ScopedFault() { unsetenv("HOOK_FAULT"); }
    ScopedFault(const ScopedFault&) = delete;
    ScopedFault& operator=(const ScopedFault&) = delete;
};

// Runs all seven cases and returns how many stopped.
int stopped_cases() {
    int stopped = 0;
    for (const kit::CaseEntry& entry : scenarios::hook_chain_cases) {
        stopped += kit::run_case(entry.function).passed ? 0 : 1;
    }
    return stopped;
}

TEST(Descriptors, NoneLeftOpenByPassingOrStoppedCases) {
    const std::size_t before = open_descriptors();

    EXPECT_EQ(stopped_cases(), 0);
    // Each fault stops cases at another point: after a run, with the inspection spool
    // connection open, and before the later runs of the chain.
    for (const char* fault :
         {"check-exit-1", "check-rows-pending", "deliver-fail", "idle-exit-1"}) {
        const ScopedFault scoped(fault);
        EXPECT_GT(stopped_cases(), 0) << fault;
    }
    // A start that fails after the pipes were made.
    const kit::CaseOutcome missing = kit::run_case([] {
        const kit::SandboxHome home = kit::create_sandbox_home();
        kit::HookExecutable(home.path() / "no-such-hook").run_hook_check(home.path(), "s");
    });
    EXPECT_FALSE(missing.passed);

    EXPECT_EQ(open_descriptors(), before);
}

}  // namespace
