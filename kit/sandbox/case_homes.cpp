#include "kit/sandbox/case_homes.hpp"

#include <algorithm>

#include "kit/files/tree_removal.hpp"
#include "kit/sandbox/home_snapshot.hpp"

namespace kit {
namespace fs = std::filesystem;

void CaseHomes::remove_home(const fs::path& home) const {
    remove_tree(home);
    if (copies_beside_) {
        remove_tree(runs_folder_of(home));
    }
}

void CaseHomes::adopt(const fs::path& home) {
    const std::lock_guard lock(mutex_);
    in_use_.push_back(home);
}

void CaseHomes::release(const fs::path& home) {
    const std::lock_guard acting(acting_);
    {
        const std::lock_guard lock(mutex_);
        if (std::erase(in_use_, home) == 0) {
            return;  // remove_all() has removed it
        }
        if (holding_) {
            held_.push_back(home);
            return;
        }
    }
    remove_home(home);
}

bool CaseHomes::write_beside(const std::function<void()>& write) {
    const std::lock_guard acting(acting_);
    {
        const std::lock_guard lock(mutex_);
        if (!holding_) {
            return false;
        }
    }
    write();
    return true;
}

void CaseHomes::stop_holding() {
    const std::lock_guard lock(mutex_);
    holding_ = false;
}

bool CaseHomes::holding() const {
    const std::lock_guard lock(mutex_);
    return holding_;
}

std::vector<fs::path> CaseHomes::settle(bool keep) {
    std::vector<fs::path> homes;
    const std::lock_guard acting(acting_);
    {
        const std::lock_guard lock(mutex_);
        homes.swap(held_);
        keep = keep && holding_;
    }
    if (keep) {
        return homes;
    }
    for (const fs::path& home : homes) {
        remove_home(home);
    }
    return {};
}

void CaseHomes::remove_all() {
    std::vector<fs::path> homes;
    const std::lock_guard acting(acting_);
    {
        const std::lock_guard lock(mutex_);
        holding_ = false;
        homes.swap(in_use_);
        homes.insert(homes.end(), held_.begin(), held_.end());
        held_.clear();
    }
    for (const fs::path& home : homes) {
        remove_home(home);
    }
}

std::vector<fs::path> CaseHomes::in_use() const {
    const std::lock_guard lock(mutex_);
    return in_use_;
}

}  // namespace kit
