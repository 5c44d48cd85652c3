#include "hook/hook_output.hpp"

#include <nlohmann/json.hpp>

namespace vesk {

std::string escape_xml(std::string_view text, bool in_attribute) {
    std::string escaped;
    escaped.reserve(text.size());
    for (const char c : text) {
        switch (c) {
            case '&':
                escaped.append("&amp;");
                break;
            case '<':
                escaped.append("&lt;");
                break;
            case '>':
                escaped.append("&gt;");
                break;
            case '"':
                escaped.append("&quot;");
                break;
            case '\'':
                escaped.append("&apos;");
                break;
            case '\r':
                escaped.append("&#13;");
                break;
            case '\n':
                escaped.append(in_attribute ? "&#10;" : "\n");
                break;
            case '\t':
                escaped.append(in_attribute ? "&#9;" : "\t");
                break;
            default:
                escaped.push_back(c);
        }
    }
    return escaped;
}

std::string messages_context(const std::vector<SpoolMessage>& messages) {
    std::string context = "<vesk_messages>\n";
    for (const SpoolMessage& message : messages) {
        context.append("<message from=\"")
            .append(escape_xml(message.from_id, true))
            .append("\">")
            .append(escape_xml(message.body, false))
            .append("</message>\n");
    }
    context.append("</vesk_messages>");
    return context;
}

std::string hook_output_line(const std::vector<SpoolMessage>& messages) {
    nlohmann::ordered_json specific;
    specific["hookEventName"] = "PostToolUse";
    specific["additionalContext"] = messages_context(messages);
    nlohmann::ordered_json output;
    output["hookSpecificOutput"] = std::move(specific);
    return output.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace) + "\n";
}

}  // namespace vesk
