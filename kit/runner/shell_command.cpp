#include "kit/runner/shell_command.hpp"

#include <filesystem>
#include <system_error>

#include "kit/files/path_text.hpp"
#include "kit/text/hook_text_escape.hpp"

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

// Who reads a cmd.exe line: the console, where a percent sign stays one, or a script, where a
// percent sign is written twice.
enum class CmdReader { console, script };

// cmd.exe replaces %NAME% with the variable NAME before it looks at carets or quotation marks.
// At the console it leaves the text alone when no variable has that name: a caret right after
// each percent sign makes every name it could start begin with a caret, and the caret itself
// goes when cmd.exe reads escapes. (Wine's cmd drops the carets first and so still expands a
// percent-name of a variable that exists.) A script reads "%%" as one percent sign.
std::string cmd_escaped(std::string_view text, CmdReader reader = CmdReader::console) {
    std::string out;
    bool after_percent = false;
    for (const char c : text) {
        if (reader == CmdReader::script && c == '%') {
            out.append("%%");
            continue;
        }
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

// What follows `home` in `value` when `value` is the home or a path below it, as "" or a text
// that begins with a separator; nothing otherwise (another folder whose name begins with the
// home's included).
std::optional<std::string_view> below_home(std::string_view value, std::string_view home) {
    if (home.empty() || !value.starts_with(home)) {
        return std::nullopt;
    }
    const std::string_view rest = value.substr(home.size());
    if (!rest.empty() && rest.front() != '/' && rest.front() != '\\') {
        return std::nullopt;
    }
    return rest;
}

// The last component of the home's path, `separators` being those of the shell's platform: the
// name a replay gives its working copy, so that a hook that looks at its home's name finds the
// run's ("home" for a path with none).
std::string_view home_name(std::string_view home, std::string_view separators) {
    while (home.size() > 1 && separators.find(home.back()) != std::string_view::npos) {
        home.remove_suffix(1);
    }
    const std::size_t last = home.find_last_of(separators);
    const std::string_view name = last == std::string_view::npos ? home : home.substr(last + 1);
    return name.empty() ? "home" : name;
}

// `NAME='value'... 'program' 'arg'...`: the variables set for the one command only. With
// `copy_home`, a value below `home` names the same path below that word instead.
std::string posix_command(const ShellCall& call, std::string_view home = {},
                          std::string_view copy_home = {}) {
    std::string line;
    for (const EnvVar& var : call.env) {
        line.append(var.name).append("=");
        const auto rest = below_home(var.value, home);
        if (rest && !copy_home.empty()) {
            line.append(copy_home).append(rest->empty() ? "" : posix_word(*rest));
        } else {
            line.append(posix_word(var.value));
        }
        line.append(" ");
    }
    line.append(posix_word(call.program));
    for (const std::string& arg : call.args) {
        line.append(" ").append(posix_word(arg));
    }
    return line;
}

std::optional<std::string> cmd_quoted_path_for(std::string_view path, CmdReader reader) {
    if (has_line_break_or_nul(path) || path.find('"') != std::string_view::npos) {
        return std::nullopt;
    }
    // Inside quotation marks a caret is a caret, so at the console each percent sign stands
    // outside them, with a quotation mark after it: no variable name begins with one. Both
    // cmd.exe and the C runtime join the pieces back into one word.
    std::string out = "\"";
    for (const char c : path) {
        if (c == '%') {
            out.append(reader == CmdReader::script ? "%%" : "\"%\"");
        } else {
            out.push_back(c);
        }
    }
    out.push_back('"');
    return out;
}

std::optional<std::string> cmd_argument_for(std::string_view arg, CmdReader reader) {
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
    return cmd_escaped(crt_quoted(arg), reader);
}

// `text` as a script reads it back inside quotation marks: each percent sign written twice.
std::string script_percents(std::string_view text) {
    std::string out;
    for (const char c : text) {
        out.append(c == '%' ? "%%" : std::string(1, c));
    }
    return out;
}

// `set NAME=value&& ... "program" arg...`, or nothing when a value cannot be written on a
// cmd.exe line. With `script_home`, a text that a script expands to a folder as it runs, a value
// below `home` names the same path below that folder instead, the whole assignment in quotation
// marks: nothing the expansion holds acts as an operator there, and of the rest a script reads
// only a percent sign specially, which is written twice.
std::optional<std::string> cmd_command(const ShellCall& call, CmdReader reader = CmdReader::console,
                                       std::string_view home = {},
                                       std::string_view script_home = {}) {
    std::string line;
    for (const EnvVar& var : call.env) {
        if (has_line_break_or_nul(var.value)) {
            return std::nullopt;
        }
        const auto rest = below_home(var.value, home);
        if (rest && !script_home.empty()) {
            if (rest->find('"') != std::string_view::npos) {
                return std::nullopt;
            }
            line.append("set \"").append(var.name).append("=").append(script_home);
            line.append(script_percents(*rest)).append("\"&& ");
            continue;
        }
        // No space before "&&": set would keep it as part of the value.
        line.append("set ").append(var.name).append("=").append(cmd_escaped(var.value, reader));
        line.append("&& ");
    }
    const auto program = cmd_quoted_path_for(call.program, reader);
    if (!program) {
        return std::nullopt;
    }
    line.append(*program);
    for (const std::string& arg : call.args) {
        const auto word = cmd_argument_for(arg, reader);
        if (!word) {
            return std::nullopt;
        }
        line.append(" ").append(*word);
    }
    return line;
}

// What separates the components of a path on a cmd.exe line.
constexpr std::string_view kCmdSeparators = "\\/";

constexpr std::string_view kNoCmdLine =
    "a value holds a line break or a path a quotation mark, which cmd.exe cannot take";

// Why `set /p` cannot write `input` exactly, or nothing when it can. It writes its prompt in the
// console's code page, so only printable ASCII is sure to arrive as the same bytes, and it trims
// white space and refuses a leading equals sign or quotation mark.
std::optional<std::string_view> set_prompt_refusal(std::string_view input) {
    for (const char c : input) {
        const auto byte = static_cast<unsigned char>(c);
        if (c == '\0') {
            return "a NUL";
        }
        if (c == '\n') {
            return "a line feed";
        }
        if (c == '\r') {
            return "a carriage return";
        }
        if (byte < 0x20 || byte == 0x7F) {
            return "a control character";
        }
        if (byte > 0x7F) {
            return "a byte outside ASCII";
        }
    }
    if (input.front() == ' ') {
        return "a leading space";
    }
    if (input.front() == '=') {
        return "a leading equals sign";
    }
    if (input.front() == '"') {
        return "a leading quotation mark";
    }
    if (input.back() == ' ') {
        return "a trailing space";
    }
    return std::nullopt;
}

// What ran, for a reader rather than a shell: each value as the report escapes it.
std::string plain_call(const ShellCall& call) {
    std::string line;
    for (const EnvVar& var : call.env) {
        line.append(var.name).append("=");
        line.append(escape_hook_text(var.value, HookTextForm::one_line)).append(" ");
    }
    line.append(escape_hook_text(call.program, HookTextForm::one_line));
    for (const std::string& arg : call.args) {
        line.append(" ").append(escape_hook_text(arg, HookTextForm::one_line));
    }
    return line;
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

std::string posix_printf(std::string_view bytes) {
    std::string out = "printf '";
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        const char c = bytes[i];
        const auto byte = static_cast<unsigned char>(c);
        if (c == '\'') {
            out.append("'\\''");
        } else if (c == '\\') {
            out.append("\\\\");
        } else if (c == '%') {
            out.append("%%");
        } else if (c == '\n') {
            out.append("\\n");
        } else if (c == '\t') {
            out.append("\\t");
        } else if (c == '\r') {
            out.append("\\r");
        } else if (byte < 0x20 || byte > 0x7E || (i == 0 && c == '-')) {
            // Three octal digits always, so that a digit after the escape stays a digit. A
            // leading minus sign is escaped too: some printf builtins take it for an option.
            out.push_back('\\');
            out.push_back(static_cast<char>('0' + (byte >> 6)));
            out.push_back(static_cast<char>('0' + ((byte >> 3) & 7)));
            out.push_back(static_cast<char>('0' + (byte & 7)));
        } else {
            out.push_back(c);
        }
    }
    out.push_back('\'');
    return out;
}

std::string posix_command_from_file(const ShellCall& call, std::string_view input_path) {
    return posix_command(call) + " < " + posix_word(input_path);
}

std::string posix_command_fed(const ShellCall& call, std::string_view input) {
    return posix_printf(input) + " | " + posix_command(call);
}
std::optional<std::string> cmd_set_value(std::string_view value) {
    if (has_line_break_or_nul(value)) {
        return std::nullopt;
    }
    return cmd_escaped(value);
}

std::optional<std::string> cmd_quoted_path(std::string_view path) {
    return cmd_quoted_path_for(path, CmdReader::console);
}

std::optional<std::string> cmd_argument(std::string_view arg) {
    return cmd_argument_for(arg, CmdReader::console);
}

std::optional<std::string> cmd_command_from_file(const ShellCall& call,
                                                 std::string_view input_path) {
    const auto command = cmd_command(call);
    const auto input = cmd_quoted_path(input_path);
    if (!command || !input) {
        return std::nullopt;
    }
    return *command + " < " + *input;
}

std::string cmd_command_fed(const ShellCall& call, std::string_view input,
                            std::string_view scratch_path) {
    const auto command = cmd_command(call);
    const std::string shown_input = escape_hook_text(input, HookTextForm::one_line);
    // A note is a remark to cmd.exe, which ignores the rest of the line, its "&" too, so that
    // pasting it runs nothing.
    if (!command) {
        return "rem no cmd.exe line runs this, as " + std::string(kNoCmdLine) + ": " +
               plain_call(call) + "; input: " + shown_input;
    }
    if (input.empty()) {
        return *command + " < nul";
    }
    if (const auto refusal = set_prompt_refusal(input)) {
        return "rem no cmd.exe line feeds this input exactly, as it holds " +
               std::string(*refusal) + ": " + *command + "; input: " + shown_input;
    }
    const auto scratch = cmd_quoted_path(scratch_path);
    if (!scratch) {
        return "rem no cmd.exe line feeds this input, as the temporary folder's path holds a line "
               "break or a quotation mark: " +
               *command + "; input: " + shown_input;
    }
    // set /p writes its prompt with no line end; with its own redirections first, no space
    // before the "&" that ends it joins the prompt. It fails on the empty input it reads, hence
    // "&" rather than "&&".
    return "<nul >" + *scratch + " set /p =" + *cmd_set_value(input) + "& " + *command + " < " +
           *scratch + "& del " + *scratch;
}

std::string posix_replay_command(const ShellCall& call, const ReplaySource& source) {
    // In a subshell, so that the folder's variable stays out of the shell it is pasted into.
    // `cp -a` keeps links as links, FIFOs as FIFOs and the permission bits; holes stay holes.
    const std::string copy = "\"$w\"/" + posix_word(home_name(source.home, "/"));
    return "( w=$(mktemp -d \"${TMPDIR:-/tmp}/hook_chain-replay.XXXXXX\") && cp -a "
           "--sparse=always " +
           posix_word(source.kept_home) + " " + copy + " && echo \"replaying in $w\" >&2 && " +
           posix_command(call, source.home, copy) + " < " + posix_word(source.input_path) + " )";
}

std::string posix_replay_script(const ShellCall& call, const ReplaySource& source,
                                std::string_view note) {
    return "#!/bin/sh\n" + posix_replay_command(call, source) + std::string(note) + "\n";
}

namespace {

// A cmd.exe line cannot name a fresh folder and then use it: cmd.exe expands variables before it
// runs any of the line, and Wine's cmd neither expands them in a `for` loop's list nor keeps one
// value for its body. So the working folder is the run folder's `work`, made again from the kept
// home each time the line runs; mkdir refuses a folder that rmdir could not remove, so no replay
// starts from what an earlier one left. xcopy copies hidden files, attributes and empty folders
// (Wine's xcopy refuses /B, which would keep links as links). It takes no path of 260 characters
// or more (Wine's crashes on one), so the three paths, in quotation marks, name the run's folder
// by its short name.
std::string cmd_copy_again(std::string_view work, std::string_view kept, std::string_view copy) {
    std::string line = "rmdir /s /q ";
    line.append(work).append(" 2>nul & mkdir ").append(work).append(" && xcopy ").append(kept);
    line.append(" ").append(copy).append(" /E /I /H /K /Q /Y >nul");
    return line;
}

}  // namespace

std::optional<std::string> cmd_replay_command(const ShellCall& call, const ReplaySource& source) {
    const std::string working = source.run_folder + "\\work";
    const std::string name(home_name(source.home, kCmdSeparators));
    const std::string& short_folder =
        source.short_run_folder.empty() ? source.run_folder : source.short_run_folder;
    ShellCall in_copy = call;
    for (EnvVar& var : in_copy.env) {
        if (const auto rest = below_home(var.value, source.home)) {
            var.value = working + "\\" + name + std::string(*rest);
        }
    }
    const auto command = cmd_command(in_copy);
    const auto kept = cmd_quoted_path(short_folder + "\\home");
    const auto work = cmd_quoted_path(short_folder + "\\work");
    const auto copy = cmd_quoted_path(short_folder + "\\work\\" + name);
    const auto input = cmd_quoted_path(source.input_path);
    if (!command || !kept || !work || !copy || !input) {
        return std::nullopt;
    }
    return cmd_copy_again(*work, *kept, *copy) + " && >&2 echo replaying in " +
           cmd_escaped(working) + "&& " + *command + " < " + *input;
}

std::optional<std::string> cmd_replay_script(const ShellCall& call, const ReplaySource& source,
                                             std::string_view note) {
    const std::string folder = "%~sdp0";  // with a separator at its end
    const std::string_view name = home_name(source.home, kCmdSeparators);
    const std::string copy = folder + "work\\" + script_percents(name);
    const auto command = cmd_command(call, CmdReader::script, source.home, copy);
    if (!command || name.find('"') != std::string_view::npos) {
        return std::nullopt;
    }
    // setlocal: the variables the run sets end with the script. The copy's failure is tested on
    // a line of its own: Wine's cmd ends the script at a "||" after "&&". The echo takes the
    // folder's name as a loop's value, which cmd.exe puts in after it has read the operators, so
    // that no character of the name acts as one.
    return "@echo off\r\nsetlocal\r\n" +
           cmd_copy_again("\"" + folder + "work\"", "\"" + folder + "home\"", "\"" + copy + "\"") +
           "\r\nif errorlevel 1 exit /b 1\r\nfor %%w in (\"" + folder +
           "work\") do >&2 echo replaying in %%~w\r\n" + *command + " < \"" + folder + "stdin\"" +
           std::string(note) + "\r\n";
}

std::string replay_command(const ShellCall& call, const ReplaySource& source) {
#ifdef _WIN32
    return cmd_replay_command(call, source).value_or("(none: " + std::string(kNoCmdLine) + ")");
#else
    return posix_replay_command(call, source);
#endif
}

std::optional<std::string> replay_script(const ShellCall& call, const ReplaySource& source,
                                         std::string_view note) {
#ifdef _WIN32
    return cmd_replay_script(call, source, note);
#else
    return posix_replay_script(call, source, note);
#endif
}

std::string run_command(const ShellCall& call, std::string_view input) {
#ifdef _WIN32
    constexpr std::string_view kScratchName = "hook_chain-input";
    std::error_code error;
    const std::filesystem::path temp = std::filesystem::temp_directory_path(error);
    // Without a temporary folder the file is made in the console's current folder.
    const std::filesystem::path scratch = (error ? std::filesystem::path() : temp) / kScratchName;
    return cmd_command_fed(call, input, path_to_utf8(scratch));
#else
    return posix_command_fed(call, input);
#endif
}

}  // namespace kit
