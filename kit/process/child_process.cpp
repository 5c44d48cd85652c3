// The part of ChildProcess that is the same on every platform; each platform's body
// (child_process_linux.cpp, child_process_win32.cpp) starts and collects the child, through
// Handles of its own.
#include "kit/process/child_process.hpp"

#include <chrono>
#include <optional>

#ifdef _WIN32
#include "kit/process/child_process_handles_win32.hpp"
#else
#include "kit/process/child_process_handles_linux.hpp"
#endif

namespace kit {

ChildProcess::ChildProcess() = default;
ChildProcess::ChildProcess(ChildProcess&&) noexcept = default;
ChildProcess& ChildProcess::operator=(ChildProcess&&) noexcept = default;
// The handle members close the pipe ends (and on Windows the process handle); the child is left
// to end on its own.
ChildProcess::~ChildProcess() = default;

void ChildProcess::close_input() {
    if (handles_) {
        handles_->input.reset();
    }
}

std::function<void()> ChildProcess::tree_killer() const {
    if (!handles_) {
        return {};
    }
    return [tree = handles_->tree] { tree->kill(); };
}

std::error_code ChildProcess::collect(ChildOutput& output) {
    return collect(output, RunLimits{.deadline = std::nullopt});
}

std::error_code ChildProcess::collect(ChildOutput& output, const RunLimits& limits) {
    if (!handles_) {
        return std::make_error_code(std::errc::no_child_process);
    }
    // A child that waits for more input would never exit by itself.
    close_input();
    output.end = CollectEnd::finished;
    return collect_started(output, limits);
}

}  // namespace kit
