#include "kit/runner/case_scheduler.hpp"

#include <algorithm>
#include <string>
#include <thread>

namespace kit {
namespace {

constexpr std::size_t kNotSelected = static_cast<std::size_t>(-1);

}  // namespace

CaseScheduler::CaseScheduler(std::span<const CaseEntry> table, std::string_view suite,
                             unsigned jobs, const CaseLimits& limits, CasesInFlight& in_flight)
    : table_(table), suite_(suite), jobs_(jobs), limits_(limits), in_flight_(in_flight) {}

void CaseScheduler::OnTestIterationStart(const testing::UnitTest& unit_test, int) {
    selected_.clear();
    slot_of_.assign(table_.size(), kNotSelected);
    if (jobs_ <= 1) {
        return;
    }
    for (int s = 0; s < unit_test.total_test_suite_count(); ++s) {
        const testing::TestSuite& suite = *unit_test.GetTestSuite(s);
        if (suite.name() != suite_) {
            continue;
        }
        for (int t = 0; t < suite.total_test_count(); ++t) {
            const testing::TestInfo& test = *suite.GetTestInfo(t);
            if (!test.should_run()) {
                continue;
            }
            const auto entry = std::find_if(table_.begin(), table_.end(), [&](const CaseEntry& e) {
                return e.name == test.name();
            });
            if (entry != table_.end()) {
                slot_of_[static_cast<std::size_t>(entry - table_.begin())] = selected_.size();
                selected_.push_back(*entry);
            }
        }
    }
    if (!selected_.empty()) {
        pool_ = std::make_unique<CasePool>(selected_, jobs_, limits_, in_flight_);
    }
}

void CaseScheduler::OnTestIterationEnd(const testing::UnitTest&, int) {
    pool_.reset();
}

CaseOutcome CaseScheduler::outcome_of(std::size_t table_index) {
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
