// The resources of the cases running now, so that an interrupt on another thread reaches them.
#pragma once

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kit/runner/case_resources.hpp"

namespace kit {

class CasesInFlight {
  public:
    CasesInFlight() = default;
    CasesInFlight(const CasesInFlight&) = delete;
    CasesInFlight& operator=(const CasesInFlight&) = delete;

    // A case starts. After an interrupt it must not, since the process is ending and the case
    // would only leave a home behind: then it is not listed, and this returns its stop message
    // ("interrupted by SIGINT; the case was not started").
    [[nodiscard]] std::optional<std::string> enter(const std::shared_ptr<CaseResources>& resources);
    // The case has ended and released everything it held.
    void leave(const std::shared_ptr<CaseResources>& resources);

    // From any thread: interrupts every case in flight (see CaseResources::interrupt; `cause`
    // names the interruption) and lets no other case start. Then waits until those cases have
    // ended or `grace` has passed, and returns true when they all ended.
    bool interrupt(std::string_view cause, std::chrono::milliseconds grace);

  private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool interrupted_ = false;
    std::string cause_;
    std::vector<std::shared_ptr<CaseResources>> in_flight_;
};

// Lists one case's resources in a CasesInFlight for as long as it lives, if it may start.
class InFlightEntry {
  public:
    InFlightEntry(CasesInFlight& cases, std::shared_ptr<CaseResources> resources)
        : cases_(cases), resources_(std::move(resources)), refusal_(cases_.enter(resources_)) {}
    ~InFlightEntry() {
        if (!refusal_) {
            cases_.leave(resources_);
        }
    }
    InFlightEntry(const InFlightEntry&) = delete;
    InFlightEntry& operator=(const InFlightEntry&) = delete;

    // When the case came after an interrupt and must not start: its stop message.
    const std::optional<std::string>& refusal() const { return refusal_; }

  private:
    CasesInFlight& cases_;
    std::shared_ptr<CaseResources> resources_;
    std::optional<std::string> refusal_;
};

}  // namespace kit
