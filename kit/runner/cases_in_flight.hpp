// The resources of the cases running now, so that an interrupt on another thread reaches them.
#pragma once

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <vector>

#include "kit/runner/case_resources.hpp"

namespace kit {

class CasesInFlight {
  public:
    CasesInFlight() = default;
    CasesInFlight(const CasesInFlight&) = delete;
    CasesInFlight& operator=(const CasesInFlight&) = delete;

    // A case starts. Returns false after an interrupt: the process is ending, and the case must
    // not start, since it would only leave a home behind.
    [[nodiscard]] bool enter(const std::shared_ptr<CaseResources>& resources);
    // The case has ended and released everything it held.
    void leave(const std::shared_ptr<CaseResources>& resources);

    // From any thread: interrupts every case in flight (see CaseResources::interrupt) and lets no
    // other case start. Then waits until those cases have ended or `grace` has passed, and
    // returns true when they all ended.
    bool interrupt(std::chrono::milliseconds grace);

  private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool interrupted_ = false;
    std::vector<std::shared_ptr<CaseResources>> in_flight_;
};

// Lists one case's resources in a CasesInFlight for as long as it lives, if it may start.
class InFlightEntry {
  public:
    InFlightEntry(CasesInFlight& cases, std::shared_ptr<CaseResources> resources)
        : cases_(cases), resources_(std::move(resources)), entered_(cases_.enter(resources_)) {}
    ~InFlightEntry() {
        if (entered_) {
            cases_.leave(resources_);
        }
    }
    InFlightEntry(const InFlightEntry&) = delete;
    InFlightEntry& operator=(const InFlightEntry&) = delete;

    // False when the case came after an interrupt and must not start.
    bool entered() const { return entered_; }

  private:
    CasesInFlight& cases_;
    std::shared_ptr<CaseResources> resources_;
    bool entered_;
};

}  // namespace kit
