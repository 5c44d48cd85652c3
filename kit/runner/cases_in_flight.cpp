#include "kit/runner/cases_in_flight.hpp"

#include <algorithm>

namespace kit {

std::optional<std::string> CasesInFlight::enter(const std::shared_ptr<CaseResources>& resources) {
    const std::lock_guard lock(mutex_);
    if (interrupted_) {
        return "interrupted by " + cause_ + "; the case was not started";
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

bool CasesInFlight::interrupt(std::string_view cause, std::chrono::milliseconds grace) {
    std::vector<std::shared_ptr<CaseResources>> in_flight;
    {
        const std::lock_guard lock(mutex_);
        interrupted_ = true;
        cause_ = cause;
        in_flight = in_flight_;
    }
    // Shared, so each case's resources stay alive here even when the case ends meanwhile.
    for (const auto& resources : in_flight) {
        resources->interrupt(cause);
    }
    // With their runs killed the cases stop at once and remove their homes themselves; waiting
    // for that covers a home that was being made while the interrupt came.
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, grace, [this] { return in_flight_.empty(); });
}

}  // namespace kit
