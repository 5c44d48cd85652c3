// The resources of the cases running now, so that an interrupt on another thread reaches them,
// and the names of those cases, so that a notice of a slow run can say whose run it is.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kit/runner/case_resources.hpp"

namespace kit {

// What an interruption did to the run, for its summary.
struct InterruptionSummary {
    std::string cause;            // "SIGINT", "Ctrl-C", ...
    std::size_t interrupted = 0;  // cases in flight when it came
    std::size_t not_started = 0;  // cases refused after it
};

// One run in flight, and the case it belongs to.
struct CaseRunInFlight {
    std::string case_name;
    RunStart start;
};

class CasesInFlight {
  public:
    CasesInFlight() = default;
    CasesInFlight(const CasesInFlight&) = delete;
    CasesInFlight& operator=(const CasesInFlight&) = delete;

    // A case starts. After an interrupt it must not, since the process is ending and the case
    // would only leave a home behind: then it is not listed, and this returns its stop message
    // ("interrupted by SIGINT; the case was not started").
    [[nodiscard]] std::optional<std::string> enter(std::string_view name,
                                                   const std::shared_ptr<CaseResources>& resources);
    // The case has ended and released everything it held.
    void leave(const std::shared_ptr<CaseResources>& resources);

    // From any thread: kills the runs of every case in flight (CaseResources::interrupt; `cause`
    // names the interruption) and lets no other case start. The cases then end on their own
    // threads, as interrupted, and remove their homes. Only the first call counts.
    void interrupt(std::string_view cause);
    // Waits until no case is in flight or `grace` has passed; true when none is.
    bool ended_within(std::chrono::milliseconds grace);
    // For a program that must end now: removes what the cases in flight still hold.
    void remove_held();

    // Empty until interrupt().
    std::optional<InterruptionSummary> interruption() const;

    // The runs of the cases in flight now, case by case in the order they entered.
    std::vector<CaseRunInFlight> runs_in_flight() const;
    // For a watcher of the runs: waits, while no case is in flight, for one to enter, then until
    // `until`. False, at once, once end_waits() has been called.
    bool wait(std::chrono::steady_clock::time_point until);
    // Ends every wait, now and from now on, so that a watcher's thread can be joined.
    void end_waits();

  private:
    struct Entry {
        std::string name;
        std::shared_ptr<CaseResources> resources;
    };

    // A plain condition variable, with the end of the waits under the same mutex: a wait on a
    // std::stop_token goes through libstdc++'s atomic-wait pool, which on MinGW-w64 (GCC 12) can
    // lose the wake-up of a stop callback's end and hang the joining thread for ever.
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    bool waits_ended_ = false;
    std::optional<InterruptionSummary> interruption_;
    std::vector<Entry> in_flight_;
};

// Lists one case's resources under its name in a CasesInFlight for as long as it lives, if it
// may start.
class InFlightEntry {
  public:
    InFlightEntry(CasesInFlight& cases, std::string_view name,
                  std::shared_ptr<CaseResources> resources)
        : cases_(cases),
          resources_(std::move(resources)),
          refusal_(cases_.enter(name, resources_)) {}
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
