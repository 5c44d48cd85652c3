// Where the registered tests get their cases' outcomes: from a pool started for each iteration
// of GoogleTest over the cases it selected, or, one after the other, from the test itself.
#pragma once

#include <gtest/gtest.h>

#include <cstddef>
#include <memory>
#include <span>
#include <vector>

#include "kit/core/case_entry.hpp"
#include "kit/runner/case_pool.hpp"
#include "kit/runner/cases_in_flight.hpp"

namespace kit {

// GoogleTest calls it at the start and end of each iteration, when its filter has been applied
// and its order fixed.
class CaseScheduler : public testing::EmptyTestEventListener {
  public:
    // `jobs`: how many cases may run at once; 1 runs each case inside its own test.
    CaseScheduler(std::span<const CaseEntry> table, std::string_view suite, unsigned jobs,
                  const CaseLimits& limits, CasesInFlight& in_flight);

    void OnTestIterationStart(const testing::UnitTest& unit_test, int iteration) override;
    void OnTestIterationEnd(const testing::UnitTest& unit_test, int iteration) override;

    // The outcome of the case at `table_index`, run on this thread or waited for.
    CaseOutcome outcome_of(std::size_t table_index);

  private:
    std::span<const CaseEntry> table_;
    std::string suite_;
    unsigned jobs_;
    CaseLimits limits_;
    CasesInFlight& in_flight_;

    // This iteration's selection in GoogleTest's order, and each table entry's place in it.
    std::vector<CaseEntry> selected_;
    std::vector<std::size_t> slot_of_;
    std::unique_ptr<CasePool> pool_;
};

// What --jobs gives when it is not set: one thread per selected case, no more than the machine's.
unsigned default_jobs(std::size_t selected_cases);

}  // namespace kit
