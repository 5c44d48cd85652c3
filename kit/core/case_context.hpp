// What a stop needs from the case it ends: the report it attaches, and whether an interrupt on
// another thread has ended the case already.
//
// The runner makes one context per case and installs it for the case's thread (case_slot.hpp).
#pragma once

#include <optional>
#include <string>

#include "kit/core/case_slot.hpp"

namespace kit {

class CaseContext {
  public:
    CaseContext(const CaseContext&) = delete;
    CaseContext& operator=(const CaseContext&) = delete;

    // After an interrupt, the stop message that the case ends with instead of its own
    // ("interrupted by SIGINT; ..."); empty before.
    virtual std::optional<std::string> interruption() const = 0;

    // The runs so far and a listing of every sandbox home still held, as text: what a stop
    // attaches to its message.
    virtual std::string report() const = 0;

  protected:
    CaseContext() = default;
    ~CaseContext() = default;
};

// The context of the case running on this thread, or null outside a case.
inline CaseContext* this_case() {
    return case_slot<CaseContext>();
}

}  // namespace kit
