// The seven cases on many threads at once, in this process, against the stand-in hook: cases
// share nothing, so every run passes however they interleave.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "kit/registry/case_table.hpp"
#include "scenarios/hook_chain.hpp"

namespace {

constexpr int kThreads = 8;
constexpr int kRounds = 50;

TEST(CaseThreads, AllPassWhileRunningAtOnce) {
    const auto& cases = scenarios::hook_chain_cases;
    std::vector<std::vector<std::string>> failures(kThreads);  // one list per thread
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&cases, &mine = failures[t], t] {
            for (int round = 0; round < kRounds; ++round) {
                // Each thread starts the table at another case, so different cases overlap.
                for (std::size_t i = 0; i < cases.size(); ++i) {
                    const kit::CaseEntry& entry = cases[(i + t) % cases.size()];
                    const kit::CaseOutcome outcome = kit::run_case(entry.function);
                    if (!outcome.passed) {
                        mine.push_back("round " + std::to_string(round) + ", " +
                                       std::string(entry.name) + ": " + outcome.message + "\n" +
                                       outcome.report);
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

}  // namespace
