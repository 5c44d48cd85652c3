#include "kit/registry/cases_in_flight.hpp"

#include <algorithm>

namespace kit {

void CasesInFlight::enter(CaseJournal& journal) {
    std::unique_lock lock(mutex_);
    // The process is ending; starting a case now would only leave a home behind.
    changed_.wait(lock, [this] { return !interrupted_; });
    journals_.push_back(&journal);
}

void CasesInFlight::leave(CaseJournal& journal) {
    {
        const std::lock_guard lock(mutex_);
        std::erase(journals_, &journal);
    }
    changed_.notify_all();
}

bool CasesInFlight::interrupt(std::string_view cause, std::chrono::milliseconds grace) {
    std::unique_lock lock(mutex_);
    interrupted_ = true;
    // A journal stays listed, and so alive, until its case has left, which needs this lock.
    for (CaseJournal* journal : journals_) {
        journal->interrupt(cause);
    }
    // With their runs killed the cases stop at once and remove their homes themselves; waiting
    // for that covers a home that was being made while the interrupt came.
    return changed_.wait_for(lock, grace, [this] { return journals_.empty(); });
}

}  // namespace kit
