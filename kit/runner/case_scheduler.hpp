// Where the registered tests get their cases' records: from a pool started for each iteration
// over the cases GoogleTest selected, in its order, or, one after the other, from the test itself.
#pragma once

#include <cstddef>
#include <memory>
#include <span>
#include <vector>

#include "kit/core/case_entry.hpp"
#include "kit/runner/case_pool.hpp"
#include "kit/runner/cases_in_flight.hpp"

namespace kit {

class CaseScheduler {
  public:
    // `jobs`: how many cases may run at once; 1 runs each case inside its own test.
    CaseScheduler(std::span<const CaseEntry> table, unsigned jobs, const CaseLimits& limits,
                  CasesInFlight& in_flight);

    // An iteration starts: `selected` are the table indices of its cases, in the order they run.
    void start_iteration(const std::vector<std::size_t>& selected);
    // The iteration has ended: waits for its pool, if it had one.
    void end_iteration();

    // The record of the case at `table_index`, run on this thread or waited for.
    CaseRecord take(std::size_t table_index);

  private:
    std::span<const CaseEntry> table_;
    unsigned jobs_;
    CaseLimits limits_;
    CasesInFlight& in_flight_;

    // This iteration's selection in its order, and each table entry's place in it.
    std::vector<CaseEntry> selected_;
    std::vector<std::size_t> slot_of_;
    std::unique_ptr<CasePool> pool_;
};

// What --jobs gives when it is not set: one thread per selected case, no more than the machine's.
unsigned default_jobs(std::size_t selected_cases);

}  // namespace kit
