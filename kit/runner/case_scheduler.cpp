#include "kit/runner/case_scheduler.hpp"

#include <algorithm>
#include <thread>

namespace kit {
namespace {

constexpr std::size_t kNotSelected = static_cast<std::size_t>(-1);

}  // namespace

CaseScheduler::CaseScheduler(std::span<const CaseEntry> table, unsigned jobs,
                             const CaseLimits& limits, CasesInFlight& in_flight)
    : table_(table), jobs_(jobs), limits_(limits), in_flight_(in_flight) {}

void CaseScheduler::start_iteration(const std::vector<std::size_t>& selected) {
    selected_.clear();
    slot_of_.assign(table_.size(), kNotSelected);
    if (jobs_ <= 1) {
        return;
    }
    for (const std::size_t index : selected) {
        slot_of_.at(index) = selected_.size();
        selected_.push_back(table_[index]);
    }
    if (!selected_.empty()) {
        pool_ = std::make_unique<CasePool>(selected_, jobs_, limits_, in_flight_);
    }
}

void CaseScheduler::end_iteration() {
    pool_.reset();
}

CaseRecord CaseScheduler::take(std::size_t table_index) {
    if (pool_ && slot_of_.at(table_index) != kNotSelected) {
        return pool_->take(slot_of_[table_index]);
    }
    return run_case(table_[table_index].function, limits_, in_flight_, table_[table_index].name);
}

unsigned default_jobs(std::size_t selected_cases) {
    const unsigned hardware = std::max(1u, std::thread::hardware_concurrency());
    return static_cast<unsigned>(std::clamp<std::size_t>(selected_cases, 1, hardware));
}

}  // namespace kit
