// Runs a list of cases on a few threads, starting each as soon as a thread is free.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <optional>
#include <span>
#include <thread>
#include <vector>

#include "kit/core/case_entry.hpp"
#include "kit/runner/cases_in_flight.hpp"
#include "kit/runner/run_case.hpp"

namespace kit {

class CasePool {
  public:
    // Starts min(jobs, cases) threads (at least one) that take the cases in order; `cases` and
    // `in_flight` must outlive the pool. When the system refuses a thread, the cases run on the
    // threads already started, or, when there are none, on the thread that takes them.
    CasePool(std::span<const CaseEntry> cases, unsigned jobs, const CaseLimits& limits,
             CasesInFlight& in_flight);
    // Waits for every case to end.
    ~CasePool();
    CasePool(const CasePool&) = delete;
    CasePool& operator=(const CasePool&) = delete;

    // Waits for the case at `index` of `cases` to end and hands over its record, once. With no
    // thread of its own the pool runs the cases up to `index` on the calling thread.
    CaseRecord take(std::size_t index);

  private:
    void work();
    // The index of the next case no thread has taken yet, if any, taken for the caller.
    std::optional<std::size_t> claim();
    void run(std::size_t index);

    std::span<const CaseEntry> cases_;
    CaseLimits limits_;
    CasesInFlight& in_flight_;

    std::mutex mutex_;
    std::condition_variable done_;
    std::size_t next_ = 0;
    std::vector<std::optional<CaseRecord>> records_;

    // Plain threads, joined by the destructor (std::jthread's stop state is not needed here).
    // Last: they start once everything above exists.
    std::vector<std::thread> threads_;
};

// Runs `cases` on up to `jobs` threads at once, each case on one thread with a context of its
// own. The records come back in the order of `cases`.
std::vector<CaseRecord> run_concurrently(std::span<const CaseEntry> cases, unsigned jobs,
                                         const CaseLimits& limits = {});

}  // namespace kit
