#include "hook/agent_id.hpp"

#include <algorithm>

#include "hook/utf8_text.hpp"

namespace vesk {
namespace {

bool is_allowed(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '_' || c == '.';
}

}  // namespace

bool is_valid_agent_id(std::string_view id) {
    return !agent_id_problem(id).has_value();
}

std::optional<std::string> agent_id_problem(std::string_view id) {
    if (id.empty() || id == "." || id == ".." || !std::all_of(id.begin(), id.end(), is_allowed)) {
        return "invalid agent id " + quote_shortened(id) +
               ": use letters, digits, '-', '_' and '.'";
    }
    if (id.size() > kMaxAgentIdLength) {
        return "agent id " + quote_shortened(id) +
               " is too long for a folder name: " + std::to_string(id.size()) +
               " characters, at most " + std::to_string(kMaxAgentIdLength);
    }
    return std::nullopt;
}

}  // namespace vesk
