// The seven cases on many threads at once, in this process, against the stand-in hook: cases
// share nothing, so every run passes however they interleave.
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "kit/core/checks.hpp"
#include "kit/runner/case_pool.hpp"
#include "scenarios/hook_chain.hpp"

namespace {

constexpr int kThreads = 8;
// Under Wine a process start costs about half a second on a busy machine, so the Windows build
// overlaps fewer rounds; ThreadSanitizer and the Linux builds run the full count.
#ifdef _WIN32
constexpr int kRounds = 4;
#else
constexpr int kRounds = 50;
#endif

TEST(CaseThreads, AllPassWhileRunningAtOnce) {
    std::vector<std::vector<std::string>> failures(kThreads);  // one list per thread
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&mine = failures[t], t] {
            const auto& cases = scenarios::hook_chain_cases;
            for (int round = 0; round < kRounds; ++round) {
                // Each thread starts the table at another case, so different cases overlap.
                for (std::size_t i = 0; i < cases.size(); ++i) {
                    const kit::CaseEntry& entry = cases[(i + t) % cases.size()];
                    const kit::CaseRecord outcome = kit::run_case(entry.function);
                    if (!outcome.passed()) {
                        mine.push_back("round " + std::to_string(round) + ", " +
                                       std::string(entry.name) + ": " + outcome.stop_message +
                                       "\n" + kit::case_details(outcome));
                    }
                }
            }
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    for (int t = 0; t < kThreads; ++t) {
        for (const std::string& failure : failures[t]) {
            ADD_FAILURE() << "thread " << t << ", " << failure;
        }
    }
}

// A table whose cases tell themselves apart by how they end, mixed with the real cases, so an
// outcome handed to the wrong slot shows.
void stops_with_a() {
    kit::check_that(false, "a");
}
void stops_with_b() {
    kit::check_that(false, "b");
}
void throws_c() {
    throw std::runtime_error("c");
}
void passes() {}

std::vector<kit::CaseEntry> mixed_table(int copies) {
    std::vector<kit::CaseEntry> table;
    for (int i = 0; i < copies; ++i) {
        table.push_back({"a", stops_with_a});
        table.insert(table.end(), scenarios::hook_chain_cases.begin(),
                     scenarios::hook_chain_cases.end());
        table.push_back({"b", stops_with_b});
        table.push_back({"c", throws_c});
        table.push_back({"passes", passes});
    }
    return table;
}

std::string expected_message(const kit::CaseEntry& entry) {
    if (entry.name == "a" || entry.name == "b") {
        return std::string(entry.name);
    }
    if (entry.name == "c") {
        return std::string(kit::kUnexpectedFailure) + ": c";
    }
    return "";
}

class CasePool : public testing::TestWithParam<unsigned> {};

TEST_P(CasePool, HandsEachOutcomeToItsOwnSlot) {
    const std::vector<kit::CaseEntry> table = mixed_table(6);
    const std::vector<kit::CaseRecord> outcomes = kit::run_concurrently(table, GetParam());
    ASSERT_EQ(outcomes.size(), table.size());
    for (std::size_t i = 0; i < table.size(); ++i) {
        const std::string expected = expected_message(table[i]);
        EXPECT_EQ(outcomes[i].passed(), expected.empty()) << i << " " << table[i].name;
        EXPECT_EQ(outcomes[i].stop_message, expected) << i << " " << table[i].name << "\n"
                                                      << kit::case_details(outcomes[i]);
        EXPECT_GT(outcomes[i].duration.count(), 0) << i << " " << table[i].name;
    }
}

INSTANTIATE_TEST_SUITE_P(Jobs, CasePool, testing::Values(1u, 2u, 8u, 100u));

}  // namespace

namespace {

void throws_runtime_error() {
    throw std::runtime_error("thrown in the case");
}

// --gtest_catch_exceptions=0: an exception other than a stop is not caught, so the program ends
// where it was thrown (for a debugger); a stop still ends its case alone.
TEST(CatchExceptionsOff, AStopStillEndsItsCase) {
    kit::CaseLimits limits;
    limits.catch_exceptions = false;
    const kit::CaseRecord record = kit::run_case(stops_with_a, limits);
    EXPECT_EQ(record.end, kit::CaseEnd::failed);
    EXPECT_EQ(record.stop_message, "a");
}

TEST(CatchExceptionsOffDeathTest, AnExceptionEndsTheProgram) {
    kit::CaseLimits limits;
    limits.catch_exceptions = false;
    // On a thread of its own, as the pool runs a case: nothing there catches it either.
    EXPECT_DEATH(std::thread([&] { kit::run_case(throws_runtime_error, limits); }).join(),
                 "thrown in the case");
    // Caught, as by default, it fails the case as an unexpected failure.
    EXPECT_EQ(kit::run_case(throws_runtime_error).stop_message,
              std::string(kit::kUnexpectedFailure) + ": thrown in the case");
}

}  // namespace
