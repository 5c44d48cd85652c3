// Where a layer finds what the case running on this thread gives it: its stop's context, its
// runs' limits and log, the owner of its homes. The runner installs each for the case's thread;
// outside a case (a fixture that a self-test or a benchmark uses on its own) each is null.
//
// A per-thread pointer, not shared state: each case runs on one thread and installs its own.
#pragma once

namespace kit {

template <class Provided>
Provided*& case_slot() {
    thread_local Provided* provided = nullptr;
    return provided;
}

// Makes `provided` what this thread's case gives of its kind for as long as the scope lives.
template <class Provided>
class CaseSlotScope {
  public:
    explicit CaseSlotScope(Provided& provided) : previous_(case_slot<Provided>()) {
        case_slot<Provided>() = &provided;
    }
    ~CaseSlotScope() { case_slot<Provided>() = previous_; }
    CaseSlotScope(const CaseSlotScope&) = delete;
    CaseSlotScope& operator=(const CaseSlotScope&) = delete;

  private:
    Provided* previous_;
};

}  // namespace kit
