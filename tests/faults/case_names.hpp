// The seven cases by name, and the name a fault table gives its row.
#pragma once

#include <string>
#include <string_view>

namespace faults_test {

inline constexpr std::string_view kChain = "full_hook_chain_deliver_check_idle";
inline constexpr std::string_view kClearsIdle = "hook_check_clears_idle_ready";
inline constexpr std::string_view kDrains = "hook_check_drains_pending_message";
inline constexpr std::string_view kNoMessages = "hook_check_no_messages_returns_empty";
inline constexpr std::string_view kLeavesInbox = "hook_idle_leaves_messages_for_poll";
inline constexpr std::string_view kSetsIdle = "hook_idle_sets_idle_ready";
inline constexpr std::string_view kCache = "session_cache_populated_on_lookup";

// A test name from the row: "check-exit-1,check-silent" in a case becomes
// check_exit_1__and__check_silent__in__<case>.
inline std::string row_name(std::string_view fault, std::string_view case_name) {
    std::string name;
    for (const char c : fault) {
        if (c == ',') {
            name += "__and__";
        } else {
            name += c == '-' ? '_' : c;
        }
    }
    return name + "__in__" + std::string(case_name);
}

}  // namespace faults_test
