// What a child program writes on one stream, read by a thread of its own as it comes, so that
// the child never blocks on a full pipe and a test can wait for a line or for the stream's end.
#pragma once

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#ifdef _WIN32
#include "kit/platform/win32_api.hpp"
#include "kit/platform/win32_handle.hpp"
#else
#include <unistd.h>
#endif

namespace faults_test {

// What the program writes on one stream, read as it comes, so that a test can wait for a line.
class StreamText {
  public:
    void append(std::string_view part) {
        {
            const std::lock_guard lock(mutex_);
            text_.append(part);
#ifdef _WIN32
            std::erase(text_, '\r');  // the program writes text with CR LF line ends
#endif
        }
        changed_.notify_all();
    }
    void close() {
        {
            const std::lock_guard lock(mutex_);
            closed_ = true;
        }
        changed_.notify_all();
    }

    // Waits until the text has `count` whole lines that start with `start`, the stream has ended
    // or `limit` has passed; returns those lines found so far.
    std::vector<std::string> lines_starting(std::string_view start, std::size_t count,
                                            std::chrono::milliseconds limit) {
        std::unique_lock lock(mutex_);
        std::vector<std::string> lines;
        changed_.wait_for(lock, limit, [&] {
            lines = whole_lines_starting(start);
            return closed_ || lines.size() >= count;
        });
        return lines;
    }

    // The whole lines that start with `start` so far.
    std::vector<std::string> lines_starting(std::string_view start) const {
        const std::lock_guard lock(mutex_);
        return whole_lines_starting(start);
    }

    // Waits until the stream has ended, within `limit`.
    bool ended_within(std::chrono::milliseconds limit) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, limit, [&] { return closed_; });
    }

    std::string text() const {
        const std::lock_guard lock(mutex_);
        return text_;
    }

  private:
    std::vector<std::string> whole_lines_starting(std::string_view start) const {
        std::vector<std::string> lines;
        for (std::size_t at = 0; at < text_.size();) {
            const std::size_t end = text_.find('\n', at);
            if (end == std::string::npos) {
                break;
            }
            const std::string_view line = std::string_view(text_).substr(at, end + 1 - at);
            if (line.starts_with(start)) {
                lines.emplace_back(line);
            }
            at = end + 1;
        }
        return lines;
    }

    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::string text_;
    bool closed_ = false;
};

#ifdef _WIN32
using PipeEnd = kit::Win32Handle;
#else
// The reading end of a pipe, closed with its owner.
class PipeEnd {
  public:
    explicit PipeEnd(int fd) : fd_(fd) {}
    PipeEnd(PipeEnd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    PipeEnd(const PipeEnd&) = delete;
    PipeEnd& operator=(const PipeEnd&) = delete;
    ~PipeEnd() {
        if (fd_ >= 0) {
            ::close(fd_);
        }
    }
    int get() const { return fd_; }

  private:
    int fd_;
};
#endif

// Reads one pipe end (or a terminal, which ends with EIO) into a StreamText until its writers
// are gone.
class PipeReader {
  public:
    PipeReader(PipeEnd end, StreamText& text)
        : end_(std::move(end)), text_(text), thread_([this] { read_all(); }) {}
    ~PipeReader() { thread_.join(); }
    PipeReader(const PipeReader&) = delete;
    PipeReader& operator=(const PipeReader&) = delete;

  private:
    void read_all() {
        char buffer[4096];
        for (;;) {
#ifdef _WIN32
            DWORD got = 0;
            if (!ReadFile(end_.get(), buffer, sizeof buffer, &got, nullptr)) {
                text_.close();  // ERROR_BROKEN_PIPE once every writer has gone
                return;
            }
#else
            const ssize_t got = read(end_.get(), buffer, sizeof buffer);
            if (got == 0 || (got < 0 && errno != EINTR)) {
                text_.close();
                return;
            }
#endif
            if (got > 0) {
                text_.append(std::string_view(buffer, static_cast<std::size_t>(got)));
            }
        }
    }

    PipeEnd end_;
    StreamText& text_;
    std::thread thread_;
};

}  // namespace faults_test
