// The program's own standard streams. Descriptors 0, 1 and 2 are made valid before anything
// opens a file, so that no file of the program ever takes one of those numbers and becomes its
// standard input, output or error; standard output is closed last, so that a failed flush or
// close shows in the exit status.
#pragma once

#include <system_error>

namespace kit {

// Opens the null device on each of descriptors 0, 1 and 2 that is not open (on Windows: that has
// no standard handle). All three are opened for reading: input then reads as empty, and a write
// to an output that was closed fails instead of vanishing, so a report nobody can read is never
// taken for a pass. On POSIX it also ignores SIGPIPE: a reader that went away shows as a write
// that fails with EPIPE, and the program can stop its cases before it ends instead of being
// killed with their hooks and homes left behind. The child-process layer gives every hook
// SIGPIPE at its default again. Call it first in main, while no other thread runs.
std::error_code prepare_standard_streams();

// Flushes and closes standard output; the first error of the two. Nothing may write to standard
// output afterwards.
std::error_code close_standard_output();

}  // namespace kit
