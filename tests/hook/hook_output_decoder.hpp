// Reads vesk's hook output back the way the host and the agent do: JSON first, then the XML of
// the message context.
#pragma once

#include <ostream>
#include <string>
#include <string_view>
#include <vector>

namespace hook_test {

struct DecodedMessage {
    std::string from;
    std::string body;
    bool operator==(const DecodedMessage&) const = default;
};

inline std::ostream& operator<<(std::ostream& out, const DecodedMessage& message) {
    return out << "{from: \"" << message.from << "\", body: \"" << message.body << "\"}";
}

// The additionalContext of one hook output line. Throws std::runtime_error unless `output` is
// exactly one line of JSON of the form
// {"hookSpecificOutput":{"hookEventName":"PostToolUse","additionalContext":"..."}}.
std::string additional_context(std::string_view output);

// The messages of a context "<vesk_messages> <message from="...">...</message>...
// </vesk_messages>", with white space between the elements. Throws std::runtime_error on
// anything else, such as an unescaped '<' or '&' or an unknown entity, so that an escaping
// fault shows as a parse failure.
std::vector<DecodedMessage> decode_messages_context(std::string_view context);

// Both steps; an empty output holds no message.
std::vector<DecodedMessage> decode_hook_output(std::string_view output);

}  // namespace hook_test
