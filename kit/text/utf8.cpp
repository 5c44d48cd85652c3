// Written by hand: the standard library has no lenient decoder, and the replacement rule below
// (one U+FFFD per maximal subpart, Unicode 15 section 3.9) is what the reports must show exactly.
#include "kit/text/utf8.hpp"

#include <array>
#include <cstdint>
#include <utility>

namespace kit {
namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

// Length of the well-formed prefix of the sequence starting at `pos`: the whole sequence when it
// is well formed, else the maximal subpart (at least 1). `complete` tells which.
struct Scan {
    std::size_t length;
    bool complete;
};

Scan scan_sequence(std::string_view bytes, std::size_t pos) {
    const auto byte = [&](std::size_t i) { return static_cast<std::uint8_t>(bytes[i]); };
    const std::uint8_t lead = byte(pos);
    if (lead < 0x80) {
        return {1, true};
    }
    std::size_t needed;
    std::uint8_t second_low = 0x80;
    std::uint8_t second_high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        needed = 1;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        needed = 2;
        if (lead == 0xE0) {
            second_low = 0xA0;  // no overlong forms
        } else if (lead == 0xED) {
            second_high = 0x9F;  // no surrogates
        }
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        needed = 3;
        if (lead == 0xF0) {
            second_low = 0x90;  // no overlong forms
        } else if (lead == 0xF4) {
            second_high = 0x8F;  // nothing above U+10FFFF
        }
    } else {
        return {1, false};  // 0x80..0xC1, 0xF5..0xFF never start a sequence
    }
    std::size_t i = pos + 1;
    for (std::size_t k = 0; k < needed; ++k, ++i) {
        const std::uint8_t low = k == 0 ? second_low : 0x80;
        const std::uint8_t high = k == 0 ? second_high : 0xBF;
        if (i >= bytes.size() || byte(i) < low || byte(i) > high) {
            return {i - pos, false};
        }
    }
    return {i - pos, true};
}

// Decodes the code point of a well-formed sequence.
char32_t code_point(std::string_view seq) {
    const auto b = [&](std::size_t i) {
        return static_cast<char32_t>(static_cast<std::uint8_t>(seq[i]));
    };
    switch (seq.size()) {
        case 1:
            return b(0);
        case 2:
            return ((b(0) & 0x1F) << 6) | (b(1) & 0x3F);
        case 3:
            return ((b(0) & 0x0F) << 12) | ((b(1) & 0x3F) << 6) | (b(2) & 0x3F);
        default:
            return ((b(0) & 0x07) << 18) | ((b(1) & 0x3F) << 12) | ((b(2) & 0x3F) << 6) |
                   (b(3) & 0x3F);
    }
}

bool is_white_space(char32_t c) {
    constexpr std::array<char32_t, 9> singles = {0x20,   0x85,   0xA0,   0x1680, 0x2028,
                                                 0x2029, 0x202F, 0x205F, 0x3000};
    if ((c >= 0x09 && c <= 0x0D) || (c >= 0x2000 && c <= 0x200A)) {
        return true;
    }
    for (char32_t s : singles) {
        if (c == s) {
            return true;
        }
    }
    return false;
}

}  // namespace

std::string decode_utf8_lenient(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    std::size_t pos = 0;
    while (pos < bytes.size()) {
        const Scan scan = scan_sequence(bytes, pos);
        if (scan.complete) {
            out.append(bytes.substr(pos, scan.length));
        } else {
            out.append(kReplacement);
        }
        pos += scan.length;
    }
    return out;
}

std::string decode_utf8_lenient(std::string&& bytes) {
    if (is_valid_utf8(bytes)) {
        return std::move(bytes);
    }
    std::string text = decode_utf8_lenient(std::string_view(bytes));
    std::string().swap(bytes);
    return text;
}

Utf8Sequence utf8_sequence_at(std::string_view bytes, std::size_t pos) {
    const Scan scan = scan_sequence(bytes, pos);
    if (!scan.complete) {
        return {scan.length, std::nullopt};
    }
    return {scan.length, code_point(bytes.substr(pos, scan.length))};
}

bool is_valid_utf8(std::string_view bytes) {
    for (std::size_t pos = 0; pos < bytes.size();) {
        const Scan scan = scan_sequence(bytes, pos);
        if (!scan.complete) {
            return false;
        }
        pos += scan.length;
    }
    return true;
}

std::size_t utf8_cut(std::string_view text, std::size_t limit) {
    if (text.size() <= limit) {
        return text.size();
    }
    std::size_t cut = limit;
    while (cut > 0 && (static_cast<std::uint8_t>(text[cut]) & 0xC0) == 0x80) {
        --cut;
    }
    return cut;
}

std::string_view trim_white_space(std::string_view text) {
    // `text` is the output of decode_utf8_lenient, so every sequence in it is well formed.
    std::size_t begin = 0;
    while (begin < text.size()) {
        const Scan scan = scan_sequence(text, begin);
        if (!scan.complete || !is_white_space(code_point(text.substr(begin, scan.length)))) {
            break;
        }
        begin += scan.length;
    }
    std::size_t end = text.size();
    while (end > begin) {
        std::size_t start = end - 1;
        while (start > begin && (static_cast<std::uint8_t>(text[start]) & 0xC0) == 0x80) {
            --start;
        }
        const Scan scan = scan_sequence(text, start);
        if (!scan.complete || scan.length != end - start ||
            !is_white_space(code_point(text.substr(start, scan.length)))) {
            break;
        }
        end = start;
    }
    return text.substr(begin, end - begin);
}

}  // namespace kit
