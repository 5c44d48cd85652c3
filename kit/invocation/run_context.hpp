// What a run of the hook executable needs from the case it belongs to: the limits it obeys, and
// where it reports. The runner implements it for every case and decides everything else there:
// whether a copy of the home is kept before the run, what the run changed, how it is shown.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <string_view>

#include "kit/core/case_slot.hpp"
#include "kit/invocation/run_record.hpp"
#include "kit/process/run_limits.hpp"

namespace kit {

class RunContext {
  public:
    RunContext(const RunContext&) = delete;
    RunContext& operator=(const RunContext&) = delete;

    virtual const RunLimits& limits() const = 0;

    // Before the child starts: `run` holds the request, the input and the home. Returns the
    // index of the run, for the calls that follow.
    virtual std::size_t run_starting(const RunRecord& run) = 0;
    // The child runs since `started`; `kill_tree` ends it and every process it started, from any
    // thread, also after it has ended. Kept until run_ended.
    virtual void child_started(std::size_t index, std::chrono::steady_clock::time_point started,
                               std::function<void()> kill_tree) = 0;
    // What the child wrote to standard output and standard error, byte for byte (each up to the
    // output ceiling), once both have ended and before the record holds them decoded: the one
    // moment the whole bytes are at hand. Only for a run that was collected, before run_ended.
    virtual void output_collected(std::size_t index, std::string_view out,
                                  std::string_view err) = 0;
    // The run as it ended, before any stop it causes. Called once for every run_starting.
    virtual void run_ended(std::size_t index, const RunRecord& run) = 0;

  protected:
    RunContext() = default;
    ~RunContext() = default;
};

// The run context of the case running on this thread, or null outside a case: a run then obeys
// the default limits and reports nowhere.
inline RunContext* this_run_context() {
    return case_slot<RunContext>();
}

}  // namespace kit
