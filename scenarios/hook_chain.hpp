// The seven cases that check a hook executable end to end.
#pragma once

#include <array>

#include "kit/core/case_entry.hpp"

namespace scenarios {

void full_hook_chain_deliver_check_idle();
void hook_check_clears_idle_ready();
void hook_check_drains_pending_message();
void hook_check_no_messages_returns_empty();
void hook_idle_leaves_messages_for_poll();
void hook_idle_sets_idle_ready();
void session_cache_populated_on_lookup();

// In alphabetical order of name; each entry knows where its case is defined.
extern const std::array<kit::CaseEntry, 7> hook_chain_cases;

}  // namespace scenarios
