// The hook's three standard streams, used as byte streams.
#pragma once

#include <string>
#include <string_view>

namespace vesk {

// Puts standard input and output into binary mode, so that Windows neither turns line feeds into
// carriage return pairs nor stops at a Ctrl-Z, and makes a closed output pipe an error instead of
// a signal that would end the hook with a non-zero status.
void prepare_standard_streams();

// All of standard input up to end of file.
std::string read_standard_input();

// Writes `bytes` to standard output and flushes them; fails with a HookError.
void write_standard_output(std::string_view bytes);

// Writes "vesk: " and `message` as one line to standard error. Line breaks inside the message
// become spaces.
void report_error(std::string_view message);

}  // namespace vesk
