#include "kit/invocation/replay_command.hpp"

namespace kit {
namespace {

bool posix_plain(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
           std::string_view("_@%+=:,./-").find(c) != std::string_view::npos;
}

bool has_line_break_or_nul(std::string_view text) {
    return text.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos;
}

// The characters cmd.exe acts on outside quotation marks; a caret makes each one literal.
bool cmd_special(char c) {
    return std::string_view("^&|<>()\"").find(c) != std::string_view::npos;
}

// cmd.exe replaces %NAME% with the variable NAME before it looks at carets or quotation marks,
// but leaves the text alone when no variable has that name. A caret right after each percent
// sign makes every name it could start begin with a caret, and the caret itself goes when
// cmd.exe reads escapes. (Wine's cmd drops the carets first and so still expands a percent-name
// of a variable that exists.)
std::string cmd_escaped(std::string_view text) {
    std::string out;
    bool after_percent = false;
    for (const char c : text) {
        if (after_percent || cmd_special(c)) {
            out.push_back('^');
        }
        out.push_back(c);
        after_percent = c == '%';
    }
    return out;
}

// How the C runtime of a Windows program splits its command line into arguments, reversed:
// backslashes count only before a quotation mark, where they are doubled.
std::string crt_quoted(std::string_view arg) {
    std::string out = "\"";
    std::size_t backslashes = 0;
    for (const char c : arg) {
        if (c == '\\') {
            ++backslashes;
            continue;
        }
        if (c == '"') {
            out.append(backslashes * 2 + 1, '\\');
        } else {
            out.append(backslashes, '\\');
        }
        backslashes = 0;
        out.push_back(c);
    }
    out.append(backslashes * 2, '\\');
    out.push_back('"');
    return out;
}

}  // namespace

std::string posix_word(std::string_view text) {
    bool plain = !text.empty();
    for (const char c : text) {
        plain = plain && posix_plain(c);
    }
    if (plain) {
        return std::string(text);
    }
    std::string out = "'";
    for (const char c : text) {
        if (c == '\'') {
            out.append("'\\''");
        } else {
            out.push_back(c);
        }
    }
    out.push_back('\'');
    return out;
}

std::string posix_replay_command(const ReplayCall& call) {
    std::string line;
    for (const EnvVar& var : call.env) {
        line.append(var.name).append("=").append(posix_word(var.value)).append(" ");
    }
    line.append(posix_word(call.program));
    for (const std::string& arg : call.args) {
        line.append(" ").append(posix_word(arg));
    }
    line.append(" < ").append(posix_word(call.input_path));
    return line;
}

std::optional<std::string> cmd_set_value(std::string_view value) {
    if (has_line_break_or_nul(value)) {
        return std::nullopt;
    }
    return cmd_escaped(value);
}

std::optional<std::string> cmd_quoted_path(std::string_view path) {
    if (has_line_break_or_nul(path) || path.find('"') != std::string_view::npos) {
        return std::nullopt;
    }
    // Inside quotation marks a caret is a caret, so each percent sign stands outside them, with
    // a quotation mark after it: no variable name begins with one. Both cmd.exe and the C
    // runtime join the pieces back into one word.
    std::string out = "\"";
    for (const char c : path) {
        if (c == '%') {
            out.append("\"%\"");
        } else {
            out.push_back(c);
        }
    }
    out.push_back('"');
    return out;
}

std::optional<std::string> cmd_argument(std::string_view arg) {
    if (has_line_break_or_nul(arg)) {
        return std::nullopt;
    }
    bool plain = !arg.empty();
    for (const char c : arg) {
        plain = plain && c != ' ' && c != '\t' && c != '%' && c != '!' && !cmd_special(c);
    }
    if (plain) {
        return std::string(arg);
    }
    // All of it behind carets, its quotation marks too, so that cmd.exe sees no quoted part and
    // hands the program the text the C runtime splits back into `arg`. The last character is a
    // quotation mark, so no percent sign ends it.
    return cmd_escaped(crt_quoted(arg));
}

std::optional<std::string> cmd_replay_command(const ReplayCall& call) {
    std::string line;
    for (const EnvVar& var : call.env) {
        const auto value = cmd_set_value(var.value);
        if (!value) {
            return std::nullopt;
        }
        // No space before "&&": set would keep it as part of the value.
        line.append("set ").append(var.name).append("=").append(*value).append("&& ");
    }
    const auto program = cmd_quoted_path(call.program);
    const auto input = cmd_quoted_path(call.input_path);
    if (!program || !input) {
        return std::nullopt;
    }
    line.append(*program);
    for (const std::string& arg : call.args) {
        const auto word = cmd_argument(arg);
        if (!word) {
            return std::nullopt;
        }
        line.append(" ").append(*word);
    }
    line.append(" < ").append(*input);
    return line;
}

std::string replay_command(const ReplayCall& call) {
#ifdef _WIN32
    return cmd_replay_command(call).value_or(
        "(none: a value holds a line break or a path a quotation mark, which cmd.exe cannot take)");
#else
    return posix_replay_command(call);
#endif
}

}  // namespace kit
