#include "kit/runner/case_pool.hpp"

#include <algorithm>
#include <system_error>

namespace kit {

CasePool::CasePool(std::span<const CaseEntry> cases, unsigned jobs, const CaseLimits& limits,
                   CasesInFlight& in_flight)
    : cases_(cases), limits_(limits), in_flight_(in_flight), records_(cases.size()) {
    const std::size_t count =
        std::clamp<std::size_t>(jobs, 1, std::max<std::size_t>(1, cases.size()));
    threads_.reserve(count);
    for (std::size_t t = 0; t < count; ++t) {
        try {
            threads_.emplace_back([this] { work(); });
        } catch (const std::system_error&) {
            // Out of threads (RLIMIT_NPROC, memory): a verdict on fewer threads beats none.
            break;
        }
    }
}

CasePool::~CasePool() {
    for (std::thread& thread : threads_) {
        thread.join();
    }
}

CaseRecord CasePool::take(std::size_t index) {
    if (threads_.empty()) {
        // Only this thread claims, in order, so every case before an unfinished one is claimed.
        while (!records_.at(index).has_value()) {
            run(claim().value());
        }
    }
    std::unique_lock lock(mutex_);
    done_.wait(lock, [&] { return records_.at(index).has_value(); });
    CaseRecord record = std::move(*records_[index]);
    return record;
}

void CasePool::work() {
    while (const std::optional<std::size_t> index = claim()) {
        run(*index);
    }
}

std::optional<std::size_t> CasePool::claim() {
    const std::lock_guard lock(mutex_);
    if (next_ == cases_.size()) {
        return std::nullopt;
    }
    return next_++;
}

void CasePool::run(std::size_t index) {
    CaseRecord record = run_case(cases_[index].function, limits_, in_flight_, cases_[index].name);
    {
        const std::lock_guard lock(mutex_);
        records_[index] = std::move(record);
    }
    done_.notify_all();
}

std::vector<CaseRecord> run_concurrently(std::span<const CaseEntry> cases, unsigned jobs,
                                         const CaseLimits& limits) {
    CasesInFlight in_flight;
    CasePool pool(cases, jobs, limits, in_flight);
    std::vector<CaseRecord> records;
    records.reserve(cases.size());
    for (std::size_t i = 0; i < cases.size(); ++i) {
        records.push_back(pool.take(i));
    }
    return records;
}

}  // namespace kit
