// The hook runs: what the child receives, what comes back, and how failures stop the case.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "kit/core/checks.hpp"
#include "kit/core/hook_exe_path.hpp"
#include "kit/invocation/hook_run.hpp"
#include "kit/process/child_process.hpp"
#include "kit/sandbox/sandbox_home.hpp"
#include "tests/kit/kit_fixture.hpp"

namespace {

namespace fs = std::filesystem;
using kit_test::expect_passes;

// A home whose test child behaves as `mode` says (see test_child.cpp).
kit::SandboxHome home_with_mode(std::string_view mode) {
    kit::SandboxHome home = kit::create_sandbox_home();
    if (!mode.empty()) {
        kit::require(kit::write_file(home.path() / "child-mode", mode));
    }
    return home;
}

TEST(Payload, IsCompactJsonInOrder) {
    EXPECT_EQ(kit::hook_idle_payload("test-session-idle-004"),
              R"({"session_id":"test-session-idle-004","hook_event_name":"Stop"})");
    EXPECT_EQ(kit::hook_check_payload("test-session-idle-004"),
              R"({"session_id":"test-session-idle-004"})");
    EXPECT_EQ(kit::hook_check_payload("q\"b\\\n"), R"({"session_id":"q\"b\\\n"})");
}

TEST(HookRun, ChildReceivesArgumentsEnvironmentAndPayload) {
    expect_passes([] {
        const kit::SandboxHome home = home_with_mode("");
        const std::string h = kit::path_to_utf8(home.path());
        const kit::HookRun run = kit::run_hook_idle(home.path(), "test-session-idle-004");
        EXPECT_EQ(run.exit_code, 0);
        EXPECT_EQ(run.stderr_text, "");
        EXPECT_EQ(run.stdout_text,
                  "arg=hook-idle\n"
                  "env HOME=" +
                      h + "\nenv USERPROFILE=" + h +
                      "\nenv KVT_HOME=" + kit::path_to_utf8(home.path() / ".kvt") +
                      "\nenv VESK_SESSION_ID=test-session-idle-004\n"
                      "order=HOME USERPROFILE KVT_HOME VESK_SESSION_ID \n"
                      R"(stdin={"session_id":"test-session-idle-004","hook_event_name":"Stop"})");
    });
}

TEST(HookRun, DeliverGetsPositionalArgumentsAndTheRawMessage) {
    expect_passes([] {
        const kit::SandboxHome home = home_with_mode("");
        const kit::HookRun run =
            kit::run_deliver(home.path(), "chain-agent", "test-sender", "Chain test message\n");
        EXPECT_TRUE(run.stdout_text.starts_with("arg=deliver\narg=chain-agent\narg=test-sender\n"))
            << run.stdout_text;
        EXPECT_TRUE(run.stdout_text.ends_with("\nstdin=Chain test message\n")) << run.stdout_text;
    });
}

// Sets a variable on this process for the test's duration. Only safe while no other thread
// spawns children, which holds inside this one test.
class ScopedVariable {
  public:
    ScopedVariable(const char* name, const char* value) : name_(name) {
#ifdef _WIN32
        _putenv_s(name, value);
#else
        setenv(name, value, 1);
#endif
    }
    ~ScopedVariable() {
#ifdef _WIN32
        _putenv_s(name_, "");
#else
        unsetenv(name_);
#endif
    }

  private:
    const char* name_;
};

TEST(HookRun, InheritedSessionReachesDeliverAndIsReplacedForHooks) {
    const ScopedVariable inherited("VESK_SESSION_ID", "from-the-check-program");
    expect_passes([] {
        const kit::SandboxHome home = home_with_mode("");
        const kit::HookRun deliver = kit::run_deliver(home.path(), "a", "s", "m");
        EXPECT_NE(deliver.stdout_text.find("env VESK_SESSION_ID=from-the-check-program\n"),
                  std::string::npos)
            << deliver.stdout_text;
        const kit::HookRun check = kit::run_hook_check(home.path(), "test-session-x");
        EXPECT_NE(check.stdout_text.find("env VESK_SESSION_ID=test-session-x\n"), std::string::npos)
            << check.stdout_text;
        EXPECT_NE(check.stdout_text.find("order=HOME USERPROFILE KVT_HOME VESK_SESSION_ID \n"),
                  std::string::npos)
            << "the inherited entry must be replaced, not kept beside the new one:\n"
            << check.stdout_text;
    });
}

struct OutputRow {
    const char* name;
    const char* mode;
    std::string expected_stdout;
    std::int32_t expected_exit;
};

class HookRunOutput : public testing::TestWithParam<OutputRow> {};

TEST_P(HookRunOutput, IsReturnedAsItCame) {
    expect_passes([] {
        const OutputRow& row = GetParam();
        const kit::SandboxHome home = home_with_mode(row.mode);
        const kit::HookRun run = kit::run_hook_check(home.path(), "test-session-output");
        EXPECT_EQ(run.stdout_text, row.expected_stdout);
        EXPECT_EQ(run.stderr_text, "");
        EXPECT_EQ(run.exit_code, row.expected_exit);
    });
}

INSTANTIATE_TEST_SUITE_P(
    Outputs, HookRunOutput,
    testing::Values(OutputRow{"nothing", "bytes:", "", 0},
                    OutputRow{"ill_formed_byte", "bytes:66FF6F", "f\xEF\xBF\xBDo", 0},
                    OutputRow{"truncated_sequence_at_end", "bytes:61E282", "a\xEF\xBF\xBD", 0},
                    OutputRow{"exit_code_3", "exit:3", "", 3},
                    OutputRow{"exit_code_255", "exit:255", "", 255}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(HookRun, MissingExecutableStopsWithTheSpawnMessage) {
    const kit::CaseRecord outcome = kit::run_case([] {
        const kit::SandboxHome home = kit::create_sandbox_home();
        kit::HookExecutable(home.path() / "no-such-vesk")
            .run_hook_check(home.path(), "test-session-missing");
    });
    ASSERT_FALSE(outcome.passed());
    EXPECT_TRUE(outcome.stop_message.starts_with("failed to spawn hook-check: "))
        << outcome.stop_message;
    EXPECT_GT(outcome.stop_message.size(), std::string("failed to spawn hook-check: ").size());
}

TEST(HookRun, MissingExecutableStopsEachRunWithItsOwnMessage) {
    for (const std::string expected : {"failed to spawn hook-idle: ", "deliver failed: "}) {
        const kit::CaseRecord outcome = kit::run_case([&] {
            const kit::SandboxHome home = kit::create_sandbox_home();
            const kit::HookExecutable missing(home.path() / "no-such-vesk");
            if (expected.starts_with("deliver")) {
                missing.run_deliver(home.path(), "a", "s", "m");
            } else {
                missing.run_hook_idle(home.path(), "s");
            }
        });
        EXPECT_TRUE(outcome.stop_message.starts_with(expected)) << outcome.stop_message;
    }
}

TEST(HookRun, BothStreamsAreDrainedTogether) {
    expect_passes([] {
        constexpr std::size_t kFourMiB = 4u << 20;
        const kit::SandboxHome home = home_with_mode("flood:" + std::to_string(kFourMiB));
        const kit::HookRun run = kit::run_hook_check(home.path(), "test-session-flood");
        EXPECT_EQ(run.exit_code, 0);
        EXPECT_EQ(run.stdout_text.size(), kFourMiB);
        EXPECT_EQ(run.stderr_text.size(), kFourMiB);
    });
}

TEST(ChildProcess, WriteToAClosedInputIsAnErrorNotADeath) {
    // The child exits without reading; a write larger than any pipe buffer must then fail.
    kit::ChildProcess child;
    ASSERT_FALSE(child.start({TEST_CHILD_PATH, {"exit-now"}, {}}));
    kit::ChildOutput early;
    const std::error_code write_error = child.write_input(std::string(8u << 20, 'x'));
    EXPECT_TRUE(write_error) << "a write to a child that exited must fail";
    EXPECT_FALSE(child.collect(early));
}

struct LimitedCollect {
    const char* name;
    const char* mode;
    kit::RunLimits limits;
    kit::CollectEnd end;
    std::chrono::milliseconds at_least;
};

class CollectWithinLimits : public testing::TestWithParam<LimitedCollect> {};

// The deadline ends a child that does not exit, whether or not it still holds its output; a
// child that exits in time is collected as it ended.
TEST_P(CollectWithinLimits, EndsAsTheLimitsSay) {
    using namespace std::chrono_literals;
    const LimitedCollect& row = GetParam();
    const kit::SandboxHome home = home_with_mode(row.mode);
    // The deadline counts from the start, so the clock here starts before it.
    const auto started = std::chrono::steady_clock::now();
    kit::ChildProcess child;
    ASSERT_FALSE(child.start({TEST_CHILD_PATH, {}, {{"HOME", kit::path_to_utf8(home.path())}}}));
    child.close_input();
    kit::ChildOutput output;
    const std::error_code error = child.collect(output, row.limits);
    const auto took = std::chrono::steady_clock::now() - started;
    ASSERT_FALSE(error) << error.message();
    EXPECT_EQ(output.end, row.end);
    EXPECT_GE(took, row.at_least);
    EXPECT_LT(took, row.at_least + 10s);  // generous for a loaded machine; a miss is a minute
    if (row.end == kit::CollectEnd::finished) {
        EXPECT_EQ(output.exit_code, 3);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Limits, CollectWithinLimits,
    testing::Values(LimitedCollect{"hang",
                                   "hang",
                                   {.deadline = std::chrono::milliseconds(500)},
                                   kit::CollectEnd::deadline_passed,
                                   std::chrono::milliseconds(500)},
                    LimitedCollect{"hang_with_output_closed",
                                   "quiet-hang",
                                   {.deadline = std::chrono::milliseconds(500)},
                                   kit::CollectEnd::deadline_passed,
                                   std::chrono::milliseconds(500)},
                    LimitedCollect{"exit_in_time",
                                   "exit:3",
                                   {.deadline = std::chrono::seconds(30)},
                                   kit::CollectEnd::finished,
                                   std::chrono::milliseconds(0)}),
    [](const auto& info) { return std::string(info.param.name); });

struct CeilingRow {
    const char* name;
    const char* mode;
    std::size_t ceiling;
    kit::CollectEnd end;
    std::size_t kept;  // bytes of standard output the collect keeps
};

class OutputCeiling : public testing::TestWithParam<CeilingRow> {};

// A stream may reach the ceiling and finish; one byte past it, the tree is killed at once and
// what was kept is the ceiling's worth, whatever the time limit.
TEST_P(OutputCeiling, KeepsAtMostTheCeilingAndKillsPastIt) {
    const CeilingRow& row = GetParam();
    const kit::SandboxHome home = home_with_mode(row.mode);
    kit::ChildProcess child;
    ASSERT_FALSE(child.start({TEST_CHILD_PATH, {}, {{"HOME", kit::path_to_utf8(home.path())}}}));
    child.close_input();
    kit::ChildOutput output;
    const std::error_code error =
        child.collect(output, {.deadline = std::nullopt, .output_ceiling = row.ceiling});
    ASSERT_FALSE(error) << error.message();
    EXPECT_EQ(output.end, row.end);
    EXPECT_EQ(output.out.size(), row.kept);
    EXPECT_EQ(output.out.find_first_not_of('x'), std::string::npos) << "bytes not written";
    if (row.end == kit::CollectEnd::finished) {
        EXPECT_EQ(output.exit_code, 0);
    }
}

constexpr std::size_t kMiB = std::size_t{1} << 20;

INSTANTIATE_TEST_SUITE_P(Ceilings, OutputCeiling,
                         testing::Values(CeilingRow{"at_the_ceiling", "out:3145728", 3 * kMiB,
                                                    kit::CollectEnd::finished, 3 * kMiB},
                                         CeilingRow{"one_byte_past", "out:3145729", 3 * kMiB,
                                                    kit::CollectEnd::stdout_over_ceiling, 3 * kMiB},
                                         CeilingRow{"far_past", "out:50000000", kMiB,
                                                    kit::CollectEnd::stdout_over_ceiling, kMiB},
                                         CeilingRow{"both_streams_within", "flood:204800", kMiB,
                                                    kit::CollectEnd::finished, 204800}),
                         [](const auto& info) { return std::string(info.param.name); });

// The stop message of a run killed at the ceiling names the stream and the ceiling.
TEST(OutputCeiling, StopsTheCaseWithTheRunsMessage) {
    const kit::CaseRecord outcome = kit::run_case(
        [] {
            const kit::SandboxHome home = home_with_mode("out:5000000");
            kit::HookExecutable(TEST_CHILD_PATH).run_hook_idle(home.path(), "session");
        },
        kit::RunLimits{.deadline = std::chrono::seconds(60), .output_ceiling = kMiB});
    EXPECT_FALSE(outcome.passed());
    EXPECT_EQ(outcome.stop_message,
              "failed to wait on hook-idle: the hook wrote more than 1 MiB to its standard "
              "output; killed");
}

TEST(HookRun, EightThreadsEachGetTheirOwnOutput) {
    std::vector<std::string> seen(8);
    std::vector<std::thread> threads;
    for (int i = 0; i < 8; ++i) {
        threads.emplace_back([&seen, i] {
            const kit::CaseRecord outcome = kit::run_case([&] {
                const kit::SandboxHome home = kit::create_sandbox_home();
                for (int round = 0; round < 5; ++round) {
                    const std::string session = "session-" + std::to_string(i);
                    const kit::HookRun run = kit::run_hook_check(home.path(), session);
                    kit::check_that(
                        run.stdout_text.ends_with(R"(stdin={"session_id":")" + session + "\"}"),
                        "foreign output: ", run.stdout_text);
                    seen[i] = session;
                }
            });
            if (!outcome.passed()) {
                seen[i] = outcome.stop_message;
            }
        });
    }
    for (auto& thread : threads) {
        thread.join();
    }
    for (int i = 0; i < 8; ++i) {
        EXPECT_EQ(seen[i], "session-" + std::to_string(i));
    }
}

}  // namespace
