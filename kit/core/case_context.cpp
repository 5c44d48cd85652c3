#include "kit/core/case_context.hpp"

namespace kit {
namespace {

// A per-thread pointer, not shared state: each case runs on one thread and installs its own.
thread_local CaseContext* current_case = nullptr;

}  // namespace

CaseContext* this_case() {
    return current_case;
}

CaseContextScope::CaseContextScope(CaseContext& context) : previous_(current_case) {
    current_case = &context;
}

CaseContextScope::~CaseContextScope() {
    current_case = previous_;
}

}  // namespace kit
