// Command lines that run a hook executable again as a case ran it, for a developer to paste into
// a shell: the program and its arguments, the run's own variables set over the shell's
// environment, and standard input either taken from a file or written by the line itself.
//
// One quoting per shell, and every line the report offers for pasting is built from it. Pure
// text functions for both shells, so that either form is built and tested on any platform.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kit/process/child_process.hpp"

namespace kit {

struct ShellCall {
    std::string program;            // absolute path, UTF-8
    std::vector<std::string> args;  // after the program name, UTF-8
    std::vector<EnvVar> env;        // set over the shell's own environment, in this order
};

// POSIX sh.

// `text` as one sh word: as it is when it holds only characters that sh never treats specially,
// single-quoted otherwise.
std::string posix_word(std::string_view text);
// `printf 'FORMAT'`, which writes exactly `bytes` (a NUL too) on one line of printable ASCII:
// every other byte is an escape printf reads back.
std::string posix_printf(std::string_view bytes);
// `NAME='value'... 'program' 'arg'... < 'input'`.
std::string posix_command_from_file(const ShellCall& call, std::string_view input_path);
// `printf '...' | NAME='value'... 'program' 'arg'...`.
std::string posix_command_fed(const ShellCall& call, std::string_view input);

// cmd.exe.

// The value part of `set NAME=value` on a cmd.exe command line: outside quotation marks, so that
// set keeps no quotation mark of its own, every character cmd.exe reads specially behind a caret.
// Nothing for a line break or a NUL, which no cmd.exe line holds.
std::optional<std::string> cmd_set_value(std::string_view value);
// A path cmd.exe itself reads (the program to start, the file to redirect from), in quotation
// marks. Nothing for a line break, a NUL or a quotation mark (Windows allows none in a path).
std::optional<std::string> cmd_quoted_path(std::string_view path);
// An argument as the program's C runtime splits its command line, made safe from cmd.exe.
std::optional<std::string> cmd_argument(std::string_view arg);
// `set NAME=value&& ... "program" arg... < "input"`, or nothing when a value cannot be written
// on a cmd.exe line.
std::optional<std::string> cmd_command_from_file(const ShellCall& call,
                                                 std::string_view input_path);
// The line that writes `input` to the file `scratch_path` with `set /p`, runs the program with
// its standard input from that file and removes the file. cmd.exe has no way to write some bytes
// exactly (a line break, a NUL, bytes outside printable ASCII, and what `set /p` trims from the
// ends), and no line is offered that would feed the program other bytes: then the text is a
// remark (`rem ...`), which runs nothing when pasted, that says why and shows what ran, with the
// input as the report escapes it.
std::string cmd_command_fed(const ShellCall& call, std::string_view input,
                            std::string_view scratch_path);

// Replaying a run from the copy kept of its home. Each time the command runs it copies the kept
// home to a fresh working folder, says on standard error where that is, and runs the program
// against the working copy, so that the kept home stays as the run found it. The working copy
// has the home's own name (the last component of `home`): a hook that looks at it finds the
// name it had in the run.
struct ReplaySource {
    std::string home;        // the home the call's variables name
    std::string kept_home;   // the copy of that home as the run found it
    std::string input_path;  // the bytes the run got on standard input
    // cmd.exe: the run's folder, which holds the kept home as `home` and the working copy in
    // `work`, made again each time; and the same folder by its short (8.3) name, which xcopy can
    // take where the long one passes 260 characters ("": by the long one).
    std::string run_folder;
    std::string short_run_folder;
};

// `( w=$(mktemp -d ...) && cp -a ... "$w"/NAME && echo ... >&2 && HOME="$w"/NAME... 'program' ...
// < 'input' )`: a new folder in the temporary folder each time, and every variable that names the
// home or a path below it names the same path in the working copy.
std::string posix_replay_command(const ShellCall& call, const ReplaySource& source);
// `rmdir ... & mkdir ... && xcopy ... && ... "program" ... < "input"`: the working folder made
// again from the kept home each time, or nothing when a value cannot be written on a cmd.exe
// line. The copy names the run's folder by its short name, the variables and the input by the
// long one.
std::optional<std::string> cmd_replay_command(const ShellCall& call, const ReplaySource& source);

// The text of a script that replays the run: the platform's replay command, with `note` after it
// (a comment the shell never runs), after the lines that make it a script (`#!/bin/sh`;
// `@echo off` with CRLF line ends for cmd.exe). The cmd.exe script names its own folder only as
// `%~sdp0`, its short name, which cmd.exe puts in as the script runs: it reads the script's text
// in the console's code page, which may have no form for the folder's letters; xcopy needs the
// short name past 260 characters; and Wine's cmd reads again a percent sign in the long name
// that `%~dp0` gives. The variables that name the home name the working copy by that short
// name; the other values and the program's path stand in the script as the run gave them.
std::string posix_replay_script(const ShellCall& call, const ReplaySource& source,
                                std::string_view note = {});
std::optional<std::string> cmd_replay_script(const ShellCall& call, const ReplaySource& source,
                                             std::string_view note = {});

// The forms for the shell of the platform this program runs on; on Windows the run's input
// passes through a file in the temporary folder.
std::string replay_command(const ShellCall& call, const ReplaySource& source);
std::optional<std::string> replay_script(const ShellCall& call, const ReplaySource& source,
                                         std::string_view note);
std::string run_command(const ShellCall& call, std::string_view input);

}  // namespace kit
