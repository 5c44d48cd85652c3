// One command line that runs a hook executable again exactly as a case ran it, for a developer
// to paste into a shell: the program and its arguments, the run's own variables set over the
// shell's environment and standard input taken from a file.
//
// Pure text functions for both shells, so that either form is built and tested on any platform.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kit/process/child_process.hpp"

namespace kit {

struct ReplayCall {
    std::string program;            // absolute path, UTF-8
    std::vector<std::string> args;  // after the program name, UTF-8
    std::vector<EnvVar> env;        // set over the shell's own environment, in this order
    std::string input_path;         // the file that holds the run's standard input, UTF-8
};

// POSIX sh: `NAME='value'... 'program' 'arg'... < 'input'`. Every word that is not made only of
// characters that sh never treats specially is single-quoted.
std::string posix_replay_command(const ReplayCall& call);
std::string posix_word(std::string_view text);

// cmd.exe: `set NAME=value&& ... "program" arg... <"input"`. Nothing when a value cannot be written
// on one cmd.exe line: a line break or a NUL, or a quotation mark in a path (Windows allows none).
std::optional<std::string> cmd_replay_command(const ReplayCall& call);

// The value part of `set NAME=value` on a cmd.exe command line: outside quotation marks, so that
// set keeps no quotation mark of its own, every character cmd.exe reads specially behind a caret.
std::optional<std::string> cmd_set_value(std::string_view value);
// A path cmd.exe itself reads (the program to start, the file to redirect from), in quotation
// marks.
std::optional<std::string> cmd_quoted_path(std::string_view path);
// An argument as the program's C runtime splits its command line, made safe from cmd.exe.
std::optional<std::string> cmd_argument(std::string_view arg);

// The form for the shell of the platform this program runs on, or why there is none.
std::string replay_command(const ReplayCall& call);

}  // namespace kit
