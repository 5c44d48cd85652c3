// The hook's three standard streams, used as byte streams.
#pragma once

#include <chrono>
#include <string>
#include <string_view>

namespace vesk {

// Puts standard input and output into binary mode, so that Windows neither turns line feeds into
// carriage return pairs nor stops at a Ctrl-Z, and makes a closed output pipe an error instead of
// a signal that would end the hook with a non-zero status (standard_streams_posix.cpp,
// standard_streams_win32.cpp).
void prepare_standard_streams();

// All of standard input up to end of file.
std::string read_standard_input();

// Writes `bytes` to standard output and flushes them; fails with a HookError.
void write_standard_output(std::string_view bytes);

// The same, but gives up when the reader has not taken all of `bytes` within `budget`: then it
// fails with an OutputStalled, and the write stays blocked on a thread of its own until the
// process ends, which the caller must make happen soon.
void write_standard_output_within(std::string_view bytes, std::chrono::seconds budget);

// Writes "vesk: " and `message` as one line to standard error. Line breaks inside the message
// become spaces.
void report_error(std::string_view message);

}  // namespace vesk
