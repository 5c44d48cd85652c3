#include "kit/runner/cases_in_flight.hpp"

#include <algorithm>

namespace kit {

std::optional<std::string> CasesInFlight::enter(std::string_view name,
                                                const std::shared_ptr<CaseResources>& resources) {
    {
        const std::lock_guard lock(mutex_);
        if (interruption_) {
            ++interruption_->not_started;
            return "interrupted by " + interruption_->cause + "; the case was not started";
        }
        in_flight_.push_back({std::string(name), resources});
    }
    changed_.notify_all();
    return std::nullopt;
}

void CasesInFlight::leave(const std::shared_ptr<CaseResources>& resources) {
    {
        const std::lock_guard lock(mutex_);
        std::erase_if(in_flight_, [&](const Entry& entry) { return entry.resources == resources; });
    }
    changed_.notify_all();
}

void CasesInFlight::interrupt(std::string_view cause) {
    std::vector<Entry> in_flight;
    {
        const std::lock_guard lock(mutex_);
        if (interruption_) {
            return;
        }
        interruption_ = InterruptionSummary{std::string(cause), in_flight_.size(), 0};
        in_flight = in_flight_;
    }
    // Shared, so each case's resources stay alive here even when the case ends meanwhile.
    for (const Entry& entry : in_flight) {
        entry.resources->interrupt(cause);
    }
}

bool CasesInFlight::ended_within(std::chrono::milliseconds grace) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, grace, [this] { return in_flight_.empty(); });
}

void CasesInFlight::remove_held() {
    std::vector<Entry> in_flight;
    {
        const std::lock_guard lock(mutex_);
        in_flight = in_flight_;
    }
    for (const Entry& entry : in_flight) {
        entry.resources->remove_held();
    }
}

std::optional<InterruptionSummary> CasesInFlight::interruption() const {
    const std::lock_guard lock(mutex_);
    return interruption_;
}

std::vector<CaseRunInFlight> CasesInFlight::runs_in_flight() const {
    std::vector<Entry> in_flight;
    {
        const std::lock_guard lock(mutex_);
        in_flight = in_flight_;
    }
    // Outside the lock, as an interrupt acts: each case's own lock is taken on its own.
    std::vector<CaseRunInFlight> runs;
    for (const Entry& entry : in_flight) {
        for (RunStart& start : entry.resources->runs_in_flight()) {
            runs.push_back({entry.name, std::move(start)});
        }
    }
    return runs;
}

bool CasesInFlight::wait(std::chrono::steady_clock::time_point until) {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [this] { return waits_ended_ || !in_flight_.empty(); });
    return !changed_.wait_until(lock, until, [this] { return waits_ended_; });
}

void CasesInFlight::end_waits() {
    {
        const std::lock_guard lock(mutex_);
        waits_ended_ = true;
    }
    changed_.notify_all();
}

}  // namespace kit
