// What the runner learnt of each case in the current iteration, as typed values: the case's
// test writes them once, from the case's outcome, and the printed report, the report file and
// the summaries of kept homes and of a repeated run read them from here.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace kit {

// One case in one iteration.
struct CaseFacts {
    std::chrono::system_clock::time_point start;
    std::chrono::milliseconds duration{};  // the case's own, not its test's wait for it
    bool passed = true;
    std::string stop_message;                       // exact bytes; empty for a passed case
    std::vector<std::filesystem::path> kept_homes;  // left behind as --keep_sandbox asked
};

// "hook_chain.hook_idle_sets_idle_ready": the name a test's facts are filed under.
std::string full_test_name(const testing::TestInfo& test);

// The facts of the iteration that runs, by the full names of their tests. An iteration starts
// with none, so a test that does not run its case in it (one that --gtest_fail_fast skips) has
// none either, rather than those of an earlier iteration. GoogleTest runs the tests' bodies and
// calls its listeners on one thread, the only one that touches this.
class CaseFactsBook : public testing::EmptyTestEventListener {
  public:
    using Entries = std::map<std::string, CaseFacts, std::less<>>;

    void record(std::string full_name, CaseFacts facts);
    // Null for a test that has not run its case in this iteration.
    const CaseFacts* find(const testing::TestInfo& test) const;
    const Entries& entries() const { return entries_; }

    void OnTestIterationStart(const testing::UnitTest& unit_test, int iteration) override;

  private:
    Entries entries_;
};

}  // namespace kit
