// Written by hand: the only XML library on hand is a whole parser and not a dependency of the
// project, and the context has one fixed shape.
#include "tests/hook/hook_output_decoder.hpp"

#include <cstdint>
#include <nlohmann/json.hpp>
#include <stdexcept>

namespace hook_test {
namespace {

[[noreturn]] void malformed(const std::string& what, std::string_view rest) {
    throw std::runtime_error(what + " at: " + std::string(rest.substr(0, 40)));
}

void append_utf8(std::string& out, std::uint32_t code) {
    if (code < 0x80) {
        out.push_back(static_cast<char>(code));
    } else if (code < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (code >> 6)));
        out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
    } else if (code < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (code >> 12)));
        out.push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (code >> 18)));
        out.push_back(static_cast<char>(0x80 | ((code >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
    }
}

enum class Place { content, attribute };

// Decodes character data up to the first character in `stop`, consuming it from `rest`. Raw
// white space is normalised as an XML parser does: a carriage return (alone or before a line
// feed) reads as a line feed, and in an attribute value every tab, line feed and carriage return
// reads as a space. Only character references keep them.
std::string unescape_until(std::string_view& rest, std::string_view stop, Place place) {
    std::string out;
    while (!rest.empty() && stop.find(rest.front()) == std::string_view::npos) {
        const char c = rest.front();
        if (c == '>') {
            malformed("unescaped '>'", rest);
        }
        if (c != '&') {
            rest.remove_prefix(1);
            if (c == '\r' && !rest.empty() && rest.front() == '\n') {
                rest.remove_prefix(1);
            }
            const bool breaks = c == '\r' || c == '\n' || c == '\t';
            if (place == Place::attribute && breaks) {
                out.push_back(' ');
            } else {
                out.push_back(c == '\r' ? '\n' : c);
            }
            continue;
        }
        const std::size_t end = rest.find(';');
        if (end == std::string_view::npos) {
            malformed("unterminated entity", rest);
        }
        const std::string_view entity = rest.substr(1, end - 1);
        if (entity == "amp") {
            out.push_back('&');
        } else if (entity == "lt") {
            out.push_back('<');
        } else if (entity == "gt") {
            out.push_back('>');
        } else if (entity == "quot") {
            out.push_back('"');
        } else if (entity == "apos") {
            out.push_back('\'');
        } else if (entity.size() > 1 && entity.front() == '#') {
            const bool hex = entity[1] == 'x';
            const std::string digits(entity.substr(hex ? 2 : 1));
            std::size_t used = 0;
            const unsigned long code = std::stoul(digits, &used, hex ? 16 : 10);
            if (digits.empty() || used != digits.size()) {
                malformed("bad character reference", rest);
            }
            append_utf8(out, static_cast<std::uint32_t>(code));
        } else {
            malformed("unknown entity", rest);
        }
        rest.remove_prefix(end + 1);
    }
    return out;
}

void skip_white_space(std::string_view& rest) {
    while (!rest.empty() && (rest.front() == ' ' || rest.front() == '\n' || rest.front() == '\t' ||
                             rest.front() == '\r')) {
        rest.remove_prefix(1);
    }
}

bool consume(std::string_view& rest, std::string_view literal) {
    if (rest.substr(0, literal.size()) != literal) {
        return false;
    }
    rest.remove_prefix(literal.size());
    return true;
}

}  // namespace

std::string additional_context(std::string_view output) {
    if (output.empty() || output.back() != '\n' || output.find('\n') != output.size() - 1) {
        throw std::runtime_error("hook output is not exactly one line: " + std::string(output));
    }
    const nlohmann::json parsed = nlohmann::json::parse(output);  // throws when malformed
    const nlohmann::json& specific = parsed.at("hookSpecificOutput");
    if (parsed.size() != 1 || specific.size() != 2 ||
        specific.at("hookEventName") != "PostToolUse") {
        throw std::runtime_error("unexpected hook output shape: " + std::string(output));
    }
    return specific.at("additionalContext").get<std::string>();
}

std::vector<DecodedMessage> decode_messages_context(std::string_view context) {
    std::string_view rest = context;
    if (!consume(rest, "<vesk_messages>")) {
        malformed("expected <vesk_messages>", rest);
    }
    std::vector<DecodedMessage> messages;
    for (;;) {
        skip_white_space(rest);
        if (consume(rest, "</vesk_messages>")) {
            break;
        }
        if (!consume(rest, "<message from=\"")) {
            malformed("expected <message from=\"", rest);
        }
        DecodedMessage message;
        message.from = unescape_until(rest, "\"<", Place::attribute);
        if (!consume(rest, "\">")) {
            malformed("expected the end of the from attribute", rest);
        }
        message.body = unescape_until(rest, "<", Place::content);
        if (!consume(rest, "</message>")) {
            malformed("expected </message>", rest);
        }
        messages.push_back(std::move(message));
    }
    if (!rest.empty()) {
        malformed("text after </vesk_messages>", rest);
    }
    return messages;
}

std::vector<DecodedMessage> decode_hook_output(std::string_view output) {
    if (output.empty()) {
        return {};
    }
    return decode_messages_context(additional_context(output));
}

}  // namespace hook_test
