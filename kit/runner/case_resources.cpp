#include "kit/runner/case_resources.hpp"

#include <algorithm>

#include "kit/files/tree_removal.hpp"
#include "kit/sandbox/home_snapshot.hpp"

namespace kit {
namespace {

// Removes a home and the copies of its runs; silent, as the home's own release.
void remove_home(const std::filesystem::path& home) {
    remove_tree(home);
    remove_tree(runs_folder_of(home));
}

}  // namespace

void CaseResources::home_created(const std::filesystem::path& home) {
    const std::lock_guard lock(mutex_);
    homes_.push_back(home);
}

bool CaseResources::home_released(const std::filesystem::path& home, bool take_over) {
    bool interrupted = false;
    {
        const std::lock_guard lock(mutex_);
        std::erase(homes_, home);
        interrupted = interrupted_;
        if (take_over && !interrupted) {
            taken_over_.push_back(home);
            return true;
        }
    }
    if (interrupted) {
        const std::lock_guard wait_for_a_removal(acting_);
        if (take_over) {
            // An interrupted case keeps nothing: its owner removes the home, this the copies.
            remove_tree(runs_folder_of(home));
        }
    }
    return false;
}

std::vector<std::filesystem::path> CaseResources::settle(bool keep) {
    std::vector<std::filesystem::path> homes;
    {
        const std::lock_guard lock(mutex_);
        homes.swap(taken_over_);
        keep = keep && !interrupted_;
    }
    if (keep) {
        return homes;
    }
    for (const auto& home : homes) {
        remove_home(home);
    }
    return {};
}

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

void CaseResources::unless_interrupted(const std::function<void()>& action) {
    const std::lock_guard acting(acting_);
    if (!interrupted()) {
        action();
    }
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
    for (const auto& kill_tree : trees) {
        kill_tree();
    }
}

void CaseResources::remove_held() {
    std::vector<std::function<void()>> trees;
    std::vector<std::filesystem::path> homes;
    const std::lock_guard acting(acting_);
    {
        const std::lock_guard lock(mutex_);
        interrupted_ = true;  // so that no release gets past the removal
        trees = kill_switches();
        homes = homes_;
        homes.insert(homes.end(), taken_over_.begin(), taken_over_.end());
        taken_over_.clear();
    }
    for (const auto& kill_tree : trees) {
        kill_tree();
    }
    for (const auto& home : homes) {
        remove_home(home);
    }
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

std::vector<std::filesystem::path> CaseResources::homes() const {
    const std::lock_guard lock(mutex_);
    return homes_;
}

}  // namespace kit
