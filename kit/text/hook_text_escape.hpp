// Text a hook chose (file names, link targets, what it wrote), made safe to stand in a report.
//
// A report goes to terminals, CI logs and XML files: a control character in it can clear a
// screen or retitle a window, a byte that is not UTF-8 breaks a log viewer, and a line break
// inside a name lets the hook start a report line of its own making, such as a forged result.
#pragma once

#include <string>
#include <string_view>

namespace kit {

// Where the text stands in the report.
enum class HookTextForm {
    // A name or a link target, on one line: a line break or a tab in it is escaped too.
    one_line,
    // A run's output, shown line by line: its line feeds (and a CR LF pair, taken for one line
    // feed) and its tabs stay as they are; the caller indents every line it shows.
    lines,
};

// `bytes` with everything that could act on a terminal or break a line shown as an escape, so
// that the result is valid UTF-8 and holds no control character but those the form keeps:
//   - a backslash is doubled ("\\"), so that an escape below can never be read from a name;
//   - "\n", "\r" and "\t" for those three where the form does not keep them;
//   - "\xNN" (two lower-case hex digits) for any other C0 control character or DEL (ESC is
//     "\x1b"), and for each byte of a sequence that is not well-formed UTF-8 ("\xff");
//   - "\uNNNN" for a C1 control character (U+0080 to U+009F), the line and paragraph
//     separators (U+2028, U+2029) and the direction overrides and isolates (U+202A to U+202E,
//     U+2066 to U+2069), which reorder or break what a reader sees.
// Everything else is kept as it is.
std::string escape_hook_text(std::string_view bytes, HookTextForm form);

// The same for UTF-16 text, as Windows gives names: an unpaired surrogate is shown as "\uNNNN"
// (such as "\ud800"), where a UTF-8 conversion would have to drop or replace it.
std::string escape_hook_text(std::u16string_view units, HookTextForm form);

}  // namespace kit
