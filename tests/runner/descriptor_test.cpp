// Cases that pass and cases that stop leave no descriptor open in the check program's process,
// and none of the program's descriptors reaches a hook.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "kit/files/tree_removal.hpp"
#include "kit/invocation/hook_run.hpp"
#include "kit/perch/perch.hpp"
#include "kit/runner/run_case.hpp"
#include "kit/sandbox/home_snapshot.hpp"
#include "kit/sandbox/sandbox_home.hpp"
#include "kit/spool/spool_connection.hpp"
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
        stopped += kit::run_case(entry.function).passed() ? 0 : 1;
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
    const kit::CaseRecord missing = kit::run_case([] {
        const kit::SandboxHome home = kit::create_sandbox_home();
        kit::HookExecutable(home.path() / "no-such-hook").run_hook_check(home.path(), "s");
    });
    EXPECT_FALSE(missing.passed());

    EXPECT_EQ(open_descriptors(), before);
}

// Each descriptor of this process above the standard three, with what it names.
std::vector<std::pair<int, std::string>> descriptors_above_standard() {
    std::vector<std::pair<int, std::string>> found;
    for (const auto& entry : fs::directory_iterator("/proc/self/fd")) {
        const int fd = std::stoi(entry.path().filename().string());
        std::error_code error;
        const fs::path target = fs::read_symlink(entry.path(), error);
        // The listing's own descriptor is gone by the time its name is read.
        if (fd > 2 && !error) {
            found.emplace_back(fd, target.string());
        }
    }
    return found;
}

bool is_close_on_exec(int fd) {
    const int flags = fcntl(fd, F_GETFD);
    return flags >= 0 && (flags & FD_CLOEXEC) != 0;
}

// What SQLite opens for the spool, the database and its journal in the midst of a write, is
// closed on exec like everything else the program opens: SQLite's own flags are checked here,
// not taken on trust.
TEST(Descriptors, TheSpoolsFilesAreCloseOnExec) {
    const kit::SandboxHome home = kit::create_sandbox_home();
    const fs::path perch = kit::create_perch(home.path(), "fd-agent", "test-session-fd-001");
    kit::SpoolConnection spool = kit::open_spool(perch);
    kit::create_spool_table(spool);
    ASSERT_EQ(sqlite3_exec(spool.handle(), "BEGIN IMMEDIATE", nullptr, nullptr, nullptr),
              SQLITE_OK);
    kit::insert_spool_message(spool, "friend", "body", 0, 0);

    bool database = false, journal = false;
    for (const auto& [fd, target] : descriptors_above_standard()) {
        if (target.starts_with(home.path().string())) {
            database |= target.ends_with("/spool.db");
            journal |= target.ends_with("/spool.db-journal");
            EXPECT_TRUE(is_close_on_exec(fd)) << fd << " -> " << target;
        }
    }
    EXPECT_TRUE(database) << "the spool's database file is not open";
    EXPECT_TRUE(journal) << "the spool's journal is not open in a write";
    EXPECT_EQ(sqlite3_exec(spool.handle(), "COMMIT", nullptr, nullptr, nullptr), SQLITE_OK);
}

// All seven cases at once, round after round, against a hook that fails every run in which it
// finds a descriptor beyond the standard three: a file one case has open (its settings, its
// perch's files, its spool, the copy of its home it keeps for a replay) must never reach another
// case's hook.
class DescriptorsWhileCasesRunAtOnce : public testing::TestWithParam<kit::KeepSandbox> {};

TEST_P(DescriptorsWhileCasesRunAtOnce, NoneReachesAHook) {
    // Whatever this test process itself inherited is not the check program's to close.
    for (const auto& [fd, target] : descriptors_above_standard()) {
        fcntl(fd, F_SETFD, FD_CLOEXEC);
    }
    const ScopedFault scoped("any-inherited-descriptor");
    const kit::CaseLimits limits({}, GetParam());
    constexpr int kRounds = 20;
    for (int round = 0; round < kRounds; ++round) {
        std::vector<kit::CaseRecord> outcomes(std::size(scenarios::hook_chain_cases));
        {
            std::vector<std::jthread> threads;
            for (std::size_t i = 0; i < outcomes.size(); ++i) {
                threads.emplace_back([&outcomes, &limits, i] {
                    outcomes[i] = kit::run_case(scenarios::hook_chain_cases[i].function, limits);
                });
            }
        }
        for (const kit::CaseRecord& outcome : outcomes) {
            EXPECT_TRUE(outcome.passed())
                << "round " << round << ": " << outcome.stop_message << "\n"
                << kit::case_details(outcome);
            for (const fs::path& home : outcome.kept_homes) {
                EXPECT_FALSE(kit::remove_tree(kit::runs_folder_of(home)));
                EXPECT_FALSE(kit::remove_tree(home));
            }
        }
        if (testing::Test::HasFailure()) {
            break;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Kept, DescriptorsWhileCasesRunAtOnce,
                         testing::Values(kit::KeepSandbox::nothing, kit::KeepSandbox::failed,
                                         kit::KeepSandbox::all),
                         [](const auto& info) {
                             switch (info.param) {
                                 case kit::KeepSandbox::nothing:
                                     return "nothing";
                                 case kit::KeepSandbox::failed:
                                     return "failed";
                                 case kit::KeepSandbox::all:
                                     break;
                             }
                             return "all";
                         });

}  // namespace
