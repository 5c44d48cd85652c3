#include "kit/text/hook_text_escape.hpp"

#include <cstdint>

#include "kit/text/utf8.hpp"

namespace kit {
namespace {

void append_hex(std::string& out, std::uint32_t value, int digits) {
    constexpr std::string_view kDigits = "0123456789abcdef";
    for (int shift = (digits - 1) * 4; shift >= 0; shift -= 4) {
        out.push_back(kDigits[(value >> shift) & 0xF]);
    }
}

void append_byte_escape(std::string& out, std::uint8_t byte) {
    out.append("\\x");
    append_hex(out, byte, 2);
}

void append_unit_escape(std::string& out, char32_t unit) {
    out.append("\\u");
    append_hex(out, static_cast<std::uint32_t>(unit), 4);
}

void append_utf8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (c >> 6)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (c >> 12)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (c >> 18)));
        out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
}

bool reorders_or_breaks_lines(char32_t c) {
    return (c >= 0x80 && c <= 0x9F) || c == 0x2028 || c == 0x2029 || (c >= 0x202A && c <= 0x202E) ||
           (c >= 0x2066 && c <= 0x2069);
}

// Appends the code point `c` as the report shows it; `line_feed_follows` tells whether the next
// character is a line feed, which makes a CR before it part of a line break.
void append_code_point(std::string& out, char32_t c, HookTextForm form, bool line_feed_follows) {
    const bool lines = form == HookTextForm::lines;
    switch (c) {
        case U'\\':
            out.append("\\\\");
            return;
        case U'\n':
            out.append(lines ? "\n" : "\\n");
            return;
        case U'\t':
            out.append(lines ? "\t" : "\\t");
            return;
        case U'\r':
            if (!(lines && line_feed_follows)) {
                out.append("\\r");
            }
            return;
        default:
            break;
    }
    if (c < 0x20 || c == 0x7F) {
        append_byte_escape(out, static_cast<std::uint8_t>(c));
    } else if (reorders_or_breaks_lines(c)) {
        append_unit_escape(out, c);
    } else {
        append_utf8(out, c);
    }
}

bool is_high_surrogate(char16_t unit) {
    return unit >= 0xD800 && unit <= 0xDBFF;
}

bool is_low_surrogate(char16_t unit) {
    return unit >= 0xDC00 && unit <= 0xDFFF;
}

}  // namespace

std::string escape_hook_text(std::string_view bytes, HookTextForm form) {
    std::string out;
    out.reserve(bytes.size());
    for (std::size_t pos = 0; pos < bytes.size();) {
        const Utf8Sequence sequence = utf8_sequence_at(bytes, pos);
        if (sequence.code_point) {
            const std::size_t next = pos + sequence.length;
            append_code_point(out, *sequence.code_point, form,
                              next < bytes.size() && bytes[next] == '\n');
        } else {
            for (std::size_t i = 0; i < sequence.length; ++i) {
                append_byte_escape(out, static_cast<std::uint8_t>(bytes[pos + i]));
            }
        }
        pos += sequence.length;
    }
    return out;
}

std::string escape_hook_text(std::u16string_view units, HookTextForm form) {
    std::string out;
    out.reserve(units.size());
    for (std::size_t pos = 0; pos < units.size();) {
        const char16_t unit = units[pos];
        char32_t c = unit;
        std::size_t length = 1;
        if (is_high_surrogate(unit) && pos + 1 < units.size() && is_low_surrogate(units[pos + 1])) {
            c = 0x10000 + ((static_cast<char32_t>(unit) - 0xD800) << 10) +
                (static_cast<char32_t>(units[pos + 1]) - 0xDC00);
            length = 2;
        } else if (is_high_surrogate(unit) || is_low_surrogate(unit)) {
            append_unit_escape(out, c);
            ++pos;
            continue;
        }
        pos += length;
        append_code_point(out, c, form, pos < units.size() && units[pos] == u'\n');
    }
    return out;
}

}  // namespace kit
