// UTF-8 decoding and the text tests that the cases use.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace kit {

// Decodes `bytes` as UTF-8, replacing every maximal ill-formed subsequence with one U+FFFD, as
// Unicode recommends. Never fails; the result is valid UTF-8.
std::string decode_utf8_lenient(std::string_view bytes);
// The same, taking the bytes: well-formed bytes (the usual case) become the text as they are,
// without a copy; only ill-formed ones are decoded into a new string.
std::string decode_utf8_lenient(std::string&& bytes);

// The sequence that starts at byte `pos` of `bytes`: its length and, when it is well formed, its
// code point. An ill-formed one is its maximal subpart (at least one byte), without a code point.
struct Utf8Sequence {
    std::size_t length;
    std::optional<char32_t> code_point;
};
Utf8Sequence utf8_sequence_at(std::string_view bytes, std::size_t pos);

// True when `bytes` is entirely well-formed UTF-8.
bool is_valid_utf8(std::string_view bytes);

// How many bytes of `text` a cut at `limit` bytes keeps: `limit`, less the bytes of a UTF-8
// sequence the cut would split; the whole text when it is no longer.
std::size_t utf8_cut(std::string_view text, std::size_t limit);

// `text` without its leading and trailing characters of the Unicode White_Space property.
std::string_view trim_white_space(std::string_view text);

// True when `needle` occurs in `text` as one unbroken, case-sensitive run.
inline bool contains(std::string_view text, std::string_view needle) {
    return text.find(needle) != std::string_view::npos;
}

}  // namespace kit
