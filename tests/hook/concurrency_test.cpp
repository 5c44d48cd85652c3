// Many deliveries and drains at once on one agent: every message is printed exactly once, and
// no deliver fails, however busy the machine: a deliver waits for the spool as long as it takes.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

#include "kit/files/file_io.hpp"
#include "tests/hook/hook_output_decoder.hpp"
#include "tests/hook/vesk_fixture.hpp"

namespace hook_test {
namespace {
namespace fs = std::filesystem;

constexpr std::string_view kAgent = "busy-agent";
constexpr std::string_view kSession = "test-session-busy-401";
constexpr int kDeliverers = 8;
constexpr int kMessagesEach = 50;
constexpr int kCheckers = 4;

class Concurrency : public VeskTest {};

// What the threads saw, gathered under one lock.
struct Observations {
    std::mutex lock;
    std::vector<std::string> check_outputs;
    std::vector<std::string> problems;

    void add_output(std::string out) {
        const std::lock_guard guard(lock);
        check_outputs.push_back(std::move(out));
    }
    void add_problem(std::string problem) {
        const std::lock_guard guard(lock);
        problems.push_back(std::move(problem));
    }
};

TEST_F(Concurrency, ConcurrentDeliversAndChecksPrintEveryMessageExactlyOnce) {
    const fs::path perch = add_perch(kAgent, kSession);
    Observations seen;
    std::atomic<int> deliverers_left = kDeliverers;

    // True when the run printed nothing and the spool let it in. A hook-check that gives up
    // waiting for the spool leaves the messages pending by design; anything else is a fault.
    const auto check_once = [&] {
        VeskRun run = hook("hook-check", kSession);
        const bool gave_up = run.err.find("waiting for the spool") != std::string::npos;
        if (run.exit_code != 0 || (!run.err.empty() && !gave_up)) {
            seen.add_problem("hook-check exit " + std::to_string(run.exit_code) + ": " + run.err);
        }
        const bool quiet = run.out.empty() && run.err.empty();
        seen.add_output(std::move(run.out));
        return quiet;
    };

    std::vector<std::thread> threads;
    for (int d = 0; d < kDeliverers; ++d) {
        threads.emplace_back([&, d] {
            try {
                for (int m = 0; m < kMessagesEach; ++m) {
                    const std::string body =
                        "message " + std::to_string(d) + "-" + std::to_string(m);
                    const VeskRun run = deliver(kAgent, "sender-" + std::to_string(d), body);
                    if (run.exit_code != 0 || !run.err.empty()) {
                        seen.add_problem("deliver exit " + std::to_string(run.exit_code) + ": " +
                                         run.err);
                    }
                }
            } catch (const std::exception& error) {
                seen.add_problem(error.what());
            }
            --deliverers_left;
        });
    }
    for (int c = 0; c < kCheckers; ++c) {
        threads.emplace_back([&] {
            try {
                while (deliverers_left > 0) {
                    check_once();
                }
            } catch (const std::exception& error) {
                seen.add_problem(error.what());
            }
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    // Whatever the last deliveries left; a few tries, as a busy machine may keep the spool.
    for (int attempt = 0; attempt < 10 && !check_once(); ++attempt) {
    }

    EXPECT_TRUE(seen.problems.empty())
        << seen.problems.size()
        << " problems, first: " << (seen.problems.empty() ? "" : seen.problems.front());
    std::vector<std::string> printed;
    for (const std::string& out : seen.check_outputs) {
        for (DecodedMessage& message : decode_hook_output(out)) {
            printed.push_back(std::move(message.body));
        }
    }
    std::vector<std::string> expected;
    for (int d = 0; d < kDeliverers; ++d) {
        for (int m = 0; m < kMessagesEach; ++m) {
            expected.push_back("message " + std::to_string(d) + "-" + std::to_string(m));
        }
    }
    std::sort(printed.begin(), printed.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(printed, expected);

    const std::vector<SpoolRow> rows = spool_rows(perch);
    EXPECT_EQ(rows.size(), expected.size());
    EXPECT_TRUE(std::all_of(rows.begin(), rows.end(), [](const SpoolRow& row) {
        return row.delivered == 1;
    })) << "a message is still pending";
    EXPECT_FALSE(kit::path_exists(perch / ".has-messages"));
}

}  // namespace
}  // namespace hook_test
