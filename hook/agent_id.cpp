#include "hook/agent_id.hpp"

#include <algorithm>

#include "hook/hook_error.hpp"
#include "hook/utf8_text.hpp"

namespace vesk {
namespace {

bool is_allowed(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '_' || c == '.';
}

bool has_allowed_characters(std::string_view id) {
    return !id.empty() && id != "." && id != ".." && std::all_of(id.begin(), id.end(), is_allowed);
}

}  // namespace

bool is_valid_agent_id(std::string_view id) {
    return has_allowed_characters(id) && id.size() <= kMaxAgentIdLength;
}

void require_valid_agent_id(std::string_view id) {
    if (!has_allowed_characters(id)) {
        throw UsageError("invalid agent id " + quote_shortened(id) +
                         ": use letters, digits, '-', '_' and '.'");
    }
    if (id.size() > kMaxAgentIdLength) {
        throw UsageError("agent id " + quote_shortened(id) +
                         " is too long for a folder name: " + std::to_string(id.size()) +
                         " characters, at most " + std::to_string(kMaxAgentIdLength));
    }
}

}  // namespace vesk
