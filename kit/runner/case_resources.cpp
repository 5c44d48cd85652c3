#include "kit/runner/case_resources.hpp"

#include <algorithm>

namespace kit {

void CaseResources::child_started(std::size_t run, RunStart start,
                                  std::function<void()> kill_tree) {
    bool interrupted = false;
    {
        const std::lock_guard lock(mutex_);
        interrupted = interrupted_;
        runs_.push_back({run, std::move(start), kill_tree});
        killed_runs_ = killed_runs_ || interrupted;
    }
    if (interrupted) {
        kill_tree();
    }
}

void CaseResources::child_ended(std::size_t run) {
    const std::lock_guard lock(mutex_);
    std::erase_if(runs_, [run](const RunInFlight& in_flight) { return in_flight.run == run; });
}

std::vector<RunStart> CaseResources::runs_in_flight() const {
    std::vector<RunStart> starts;
    const std::lock_guard lock(mutex_);
    for (const RunInFlight& in_flight : runs_) {
        starts.push_back(in_flight.start);
    }
    return starts;
}

void CaseResources::interrupt(std::string_view cause) {
    std::vector<std::function<void()>> trees;
    {
        const std::lock_guard lock(mutex_);
        if (!interrupted_) {
            interrupted_ = true;
            cause_ = cause;
        }
        killed_runs_ = killed_runs_ || !runs_.empty();
        trees = kill_switches();
    }
    // Before the kills: a case whose run the kill ends must find its homes no longer held.
    homes_->stop_holding();
    for (const auto& kill_tree : trees) {
        kill_tree();
    }
}

void CaseResources::remove_held() {
    std::vector<std::function<void()>> trees;
    {
        const std::lock_guard lock(mutex_);
        interrupted_ = true;
        trees = kill_switches();
    }
    for (const auto& kill_tree : trees) {
        kill_tree();
    }
    homes_->remove_all();
}

std::vector<std::function<void()>> CaseResources::kill_switches() const {
    std::vector<std::function<void()>> switches;
    for (const RunInFlight& in_flight : runs_) {
        switches.push_back(in_flight.kill_tree);
    }
    return switches;
}

bool CaseResources::interrupted() const {
    const std::lock_guard lock(mutex_);
    return interrupted_;
}

std::optional<std::string> CaseResources::interruption() const {
    const std::lock_guard lock(mutex_);
    if (!interrupted_) {
        return std::nullopt;
    }
    std::string text = "interrupted by " + cause_;
    if (killed_runs_) {
        text.append("; the hook's processes were killed");
    }
    return text;
}

}  // namespace kit
