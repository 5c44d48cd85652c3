#include "kit/process/pipes_win32.hpp"

#include <optional>
#include <string>
#include <utility>

#include "kit/platform/win32_error.hpp"

namespace kit::win32 {
namespace {

constexpr DWORD kPipeBufferBytes = 65536;
constexpr DWORD kReadChunkBytes = 65536;

// Only the child's ends are inheritable, and only CreateProcessW calls that name them in their
// handle list hand them on.
std::error_code make_inheritable(const Win32Handle& handle) {
    if (!SetHandleInformation(handle.get(), HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT)) {
        return last_win32_error();
    }
    return {};
}

}  // namespace

std::error_code make_input_pipe(Pipe& pipe) {
    HANDLE read = nullptr;
    HANDLE write = nullptr;
    if (!CreatePipe(&read, &write, nullptr, kPipeBufferBytes)) {
        return last_win32_error();
    }
    pipe.read = Win32Handle(read);
    pipe.write = Win32Handle(write);
    return make_inheritable(pipe.read);
}

// Anonymous pipes cannot be read with overlapped I/O, so each output pipe is a named pipe whose
// read end is overlapped. The name is unique to this process and thread, the first instance is
// required (a name already taken is skipped) and the one client is this process itself, opening
// the child's end right away.
std::error_code make_output_pipe(Pipe& pipe) {
    thread_local unsigned long long sequence = 0;  // per thread, so no lock
    constexpr int kAttempts = 1024;
    for (int attempt = 0; attempt < kAttempts; ++attempt) {
        const std::wstring name =
            L"\\\\.\\pipe\\hook_chain-" + std::to_wstring(GetCurrentProcessId()) + L"-" +
            std::to_wstring(GetCurrentThreadId()) + L"-" + std::to_wstring(++sequence);
        Win32Handle server(CreateNamedPipeW(
            name.c_str(),
            PIPE_ACCESS_INBOUND | FILE_FLAG_FIRST_PIPE_INSTANCE | FILE_FLAG_OVERLAPPED,
            PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS, 1,
            kPipeBufferBytes, kPipeBufferBytes, 0, nullptr));
        if (!server) {
            const DWORD error = GetLastError();
            if (error == ERROR_ACCESS_DENIED || error == ERROR_PIPE_BUSY) {
                continue;  // a pipe of that name exists already
            }
            return win32_error(error);
        }
        Win32Handle client(CreateFileW(name.c_str(), GENERIC_WRITE | FILE_READ_ATTRIBUTES, 0,
                                       nullptr, OPEN_EXISTING, 0, nullptr));
        if (!client) {
            return last_win32_error();
        }
        pipe.read = std::move(server);
        pipe.write = std::move(client);
        return make_inheritable(pipe.write);
    }
    return win32_error(ERROR_PIPE_BUSY);
}

PipeReader::PipeReader(HANDLE pipe, OutputCapture& sink)
    : pipe_(pipe), sink_(sink), buffer_(kReadChunkBytes) {}

PipeReader::~PipeReader() {
    if (in_flight_) {
        CancelIoEx(pipe_, &overlapped_);
        DWORD ignored = 0;
        GetOverlappedResult(pipe_, &overlapped_, &ignored, TRUE);
    }
}

std::error_code PipeReader::start() {
    event_ = Win32Handle(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    if (!event_) {
        return last_win32_error();
    }
    return issue_read();
}

std::error_code PipeReader::take_finished_read() {
    std::error_code error;
    if (!collect_read(error)) {
        return error;
    }
    return issue_read();
}

std::error_code PipeReader::read_without_waiting() {
    // Bytes that a read took before the pipe was looked at are not in `pending`, so the first
    // finished read counts as within what was there, whatever it brought.
    DWORD pending = 0;
    if (!PeekNamedPipe(pipe_, nullptr, 0, nullptr, &pending, nullptr)) {
        pending = 0;  // a pipe whose writers have gone; the next read says so
    }
    std::size_t left = pending;
    bool first = true;
    while (!at_end_) {
        if (!in_flight_) {
            if (auto error = issue_read()) {
                return error;
            }
            continue;
        }
        if (WaitForSingleObject(event_.get(), 0) != WAIT_OBJECT_0) {
            return {};
        }
        std::error_code error;
        const std::optional<DWORD> got = collect_read(error);
        if (!got) {
            return error;
        }
        if (first) {
            first = false;
        } else if (*got > left || *got == 0) {
            return {};  // a writer is still at it
        } else {
            left -= *got;
        }
    }
    return {};
}

std::optional<DWORD> PipeReader::collect_read(std::error_code& error) {
    DWORD got = 0;
    if (!GetOverlappedResult(pipe_, &overlapped_, &got, FALSE)) {
        const DWORD failure = GetLastError();
        if (failure != ERROR_IO_INCOMPLETE) {
            in_flight_ = false;
            error = end_or_error(failure);
        }
        return std::nullopt;
    }
    in_flight_ = false;
    if (!sink_.append(buffer_.data(), got)) {
        return std::nullopt;
    }
    return got;
}

// Whether the read finishes at once or later, the event is set when it has, and
// take_finished_read collects it.
std::error_code PipeReader::issue_read() {
    overlapped_ = OVERLAPPED{};
    overlapped_.hEvent = event_.get();
    if (ReadFile(pipe_, buffer_.data(), kReadChunkBytes, nullptr, &overlapped_) ||
        GetLastError() == ERROR_IO_PENDING) {
        in_flight_ = true;
        return {};
    }
    return end_or_error(GetLastError());
}

// The child closing its end (by exiting or otherwise) is the end of the stream.
std::error_code PipeReader::end_or_error(DWORD error) {
    if (error == ERROR_BROKEN_PIPE) {
        at_end_ = true;
        return {};
    }
    return win32_error(error);
}

}  // namespace kit::win32
