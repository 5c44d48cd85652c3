// What a stop needs from the case it ends: a word before it unwinds the case, and whether an
// interrupt on another thread has ended the case already.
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

    // A stop is about to unwind the case, which lets go of its homes on the way out: the case
    // takes now what its record shows of the homes it still holds.
    virtual void stopping() = 0;

  protected:
    CaseContext() = default;
    ~CaseContext() = default;
};

// The context of the case running on this thread, or null outside a case.
inline CaseContext* this_case() {
    return case_slot<CaseContext>();
}

}  // namespace kit
