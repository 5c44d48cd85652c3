// The journals of the cases running now, so that an interrupt on another thread reaches them.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string_view>
#include <vector>

#include "kit/registry/case_journal.hpp"

namespace kit {

class CasesInFlight {
  public:
    CasesInFlight() = default;
    CasesInFlight(const CasesInFlight&) = delete;
    CasesInFlight& operator=(const CasesInFlight&) = delete;

    // A case starts. After an interrupt no case starts: the calling thread waits here until the
    // process ends.
    void enter(CaseJournal& journal);
    // The case has ended and released everything it held.
    void leave(CaseJournal& journal);

    // From any thread: interrupts every case in flight (see CaseJournal::interrupt; `cause`
    // names the interruption) and lets no other case start. Then waits until those cases have
    // ended or `grace` has passed, and returns true when they all ended.
    bool interrupt(std::string_view cause, std::chrono::milliseconds grace);

  private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool interrupted_ = false;
    std::vector<CaseJournal*> journals_;
};

// Lists one journal in a CasesInFlight for as long as it lives.
class InFlightEntry {
  public:
    InFlightEntry(CasesInFlight& cases, CaseJournal& journal) : cases_(cases), journal_(journal) {
        cases_.enter(journal_);
    }
    ~InFlightEntry() { cases_.leave(journal_); }
    InFlightEntry(const InFlightEntry&) = delete;
    InFlightEntry& operator=(const InFlightEntry&) = delete;

  private:
    CasesInFlight& cases_;
    CaseJournal& journal_;
};

}  // namespace kit
