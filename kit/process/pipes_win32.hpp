// The pipes of a Windows child: an anonymous pipe for its standard input, named pipes with an
// overlapped read end for its standard output and standard error, and the reader that drains one
// of those.
#pragma once

#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "kit/platform/win32_api.hpp"
#include "kit/platform/win32_handle.hpp"
#include "kit/process/output_capture.hpp"

namespace kit::win32 {

struct Pipe {
    Win32Handle read;
    Win32Handle write;
};

// Standard input: an anonymous pipe, written synchronously by this process; the read end is the
// child's and inheritable.
std::error_code make_input_pipe(Pipe& pipe);

// Standard output or standard error: the read end overlapped, the write end the child's and
// inheritable.
std::error_code make_output_pipe(Pipe& pipe);

// One output pipe being drained, with at most one overlapped read in flight. Neither copied nor
// moved: the system writes into its OVERLAPPED and buffer until the read has finished.
class PipeReader {
  public:
    PipeReader(HANDLE pipe, OutputCapture& sink);
    PipeReader(const PipeReader&) = delete;
    PipeReader& operator=(const PipeReader&) = delete;
    ~PipeReader();

    std::error_code start();

    bool at_end() const { return at_end_; }
    HANDLE event() const { return event_.get(); }

    // Takes the bytes of a read that has finished and starts the next read, unless the stream
    // has passed its ceiling. A read still in flight is left alone.
    std::error_code take_finished_read();

    // Takes what the pipe holds now, without waiting: a read that has finished, the bytes still
    // in the pipe, then its end if no writer is left. A read that brings more than was there, or
    // does not finish at once, finds a writer still at it, and the stream stays open. Stops at
    // the ceiling.
    std::error_code read_without_waiting();

  private:
    std::error_code issue_read();
    // Takes the read in flight if it has finished: its bytes go to the sink, and the count it
    // brought comes back. Nothing comes back while it is still in flight, when the sink has passed
    // its ceiling, or when the pipe ended or failed, which `error` then says.
    std::optional<DWORD> collect_read(std::error_code& error);
    std::error_code end_or_error(DWORD error);

    HANDLE pipe_;
    OutputCapture& sink_;
    std::vector<char> buffer_;
    Win32Handle event_;
    OVERLAPPED overlapped_{};
    bool in_flight_ = false;
    bool at_end_ = false;
};

}  // namespace kit::win32
