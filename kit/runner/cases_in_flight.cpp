#include "kit/runner/cases_in_flight.hpp"

#include <algorithm>

namespace kit {

std::optional<std::string> CasesInFlight::enter(const std::shared_ptr<CaseResources>& resources) {
    const std::lock_guard lock(mutex_);
    if (interruption_) {
        ++interruption_->not_started;
        return "interrupted by " + interruption_->cause + "; the case was not started";
    }
    in_flight_.push_back(resources);
    return std::nullopt;
}

void CasesInFlight::leave(const std::shared_ptr<CaseResources>& resources) {
    {
        const std::lock_guard lock(mutex_);
        std::erase(in_flight_, resources);
    }
    changed_.notify_all();
}

void CasesInFlight::interrupt(std::string_view cause) {
    std::vector<std::shared_ptr<CaseResources>> in_flight;
    {
        const std::lock_guard lock(mutex_);
        if (interruption_) {
            return;
        }
        interruption_ = InterruptionSummary{std::string(cause), in_flight_.size(), 0};
        in_flight = in_flight_;
    }
    // Shared, so each case's resources stay alive here even when the case ends meanwhile.
    for (const auto& resources : in_flight) {
        resources->interrupt(cause);
    }
}

bool CasesInFlight::ended_within(std::chrono::milliseconds grace) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, grace, [this] { return in_flight_.empty(); });
}

void CasesInFlight::remove_held() {
    std::vector<std::shared_ptr<CaseResources>> in_flight;
    {
        const std::lock_guard lock(mutex_);
        in_flight = in_flight_;
    }
    for (const auto& resources : in_flight) {
        resources->remove_held();
    }
}

std::optional<InterruptionSummary> CasesInFlight::interruption() const {
    const std::lock_guard lock(mutex_);
    return interruption_;
}

}  // namespace kit
