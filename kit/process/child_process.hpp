// A child process with all three standard streams connected to pipes.
//
// This is the one seam between the hook runs and the operating system. What every platform shares
// is in child_process.cpp; each platform supplies its own body (child_process_linux.cpp,
// child_process_win32.cpp); callers see only this interface.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include "kit/process/run_limits.hpp"

namespace kit {

struct EnvVar {
    std::string name;
    std::string value;
};

struct ChildSpec {
    std::filesystem::path program;  // absolute; never looked up on the search path
    std::vector<std::string> args;  // after the program name, UTF-8
    std::vector<EnvVar> extra_env;  // set over the inherited environment, in this order
    // The child heads a process tree of its own, which kill_tree ends: a new process group on
    // POSIX, a new job object on Windows. Without one it stays in this process's group or job,
    // so that whoever kills this process's tree reaches the child too; its "tree" is then the
    // child alone.
    bool own_tree = true;
};

// How a collect ended.
enum class CollectEnd {
    finished,             // the child exited and both output pipes reached end of file
    deadline_passed,      // the child had not exited by the deadline; its tree was killed
    output_held_open,     // the child exited, but its output stayed open until the deadline; killed
    stdout_over_ceiling,  // standard output passed the ceiling on what is kept; killed
    stderr_over_ceiling,  // the same for standard error
};

struct ChildOutput {
    std::string out;  // raw bytes of standard output; at most the ceiling of the limits
    std::string err;  // raw bytes of standard error; the same
    // From the start until the child was seen to exit; zero when it had not exited by the end.
    std::chrono::nanoseconds exited_after{};
    // The exit was first seen only after the deadline, as when this process did not run for a
    // while (stopped, suspended): the child may have exited any time before exited_after.
    bool exit_seen_past_deadline = false;
    // The child's exit code. A POSIX child ended by a signal reports minus the signal number
    // (SIGKILL gives -9), so it can never be mistaken for a real exit status.
    // For a tree killed at the deadline, the code the kill gave the child.
    std::int32_t exit_code = 0;
    CollectEnd end = CollectEnd::finished;
};

// Owns a started child's pipe ends and process handle. Destroying it closes whatever is still
// open and lets the child go: it is neither killed nor waited for.
class ChildProcess {
  public:
    ChildProcess();
    ChildProcess(ChildProcess&&) noexcept;
    ChildProcess& operator=(ChildProcess&&) noexcept;
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;
    ~ChildProcess();

    // Starts the child, or returns the reason it could not be started. Called once.
    std::error_code start(const ChildSpec& request);

    // Writes all of `bytes` to the child's standard input. A child that has closed its input
    // yields an error, never a signal to this process.
    std::error_code write_input(std::string_view bytes);

    // Closes the child's standard input so that it reads end of file.
    void close_input();

    // Drains standard output and standard error together until both reach end of file and the
    // child has exited, then reaps the child and fills `output`. Waits as long as that takes;
    // keeps at most kOutputCeiling of each stream.
    std::error_code collect(ChildOutput& output);

    // The same within `limits`: when the deadline passes or an output stream passes its ceiling,
    // the tree is killed, the child reaped and `output.end` says which limit it was. What was read
    // until then is in `output`. At the deadline the child's exit and the pipes are looked at
    // once more without waiting, so that a run which ended while this process was not running
    // finishes as it did; only a run still going then is over its limit. A run that finishes in
    // time kills nothing, not even a process the child left behind that holds none of its pipes.
    std::error_code collect(ChildOutput& output, const RunLimits& limits);

    // Ends the child and every process in its tree. The function may be called from any thread,
    // at any time, any number of times; once the child has been reaped it does nothing, so it
    // can never reach a process that took over a reused id. Empty before a successful start.
    std::function<void()> tree_killer() const;

    // Platform state; defined by each platform's body.
    struct Handles;

  private:
    // The platform's part of collect: drains, waits for and reaps a started child whose input is
    // closed, and fills `output`, whose end says `finished` until a limit is passed.
    std::error_code collect_started(ChildOutput& output, const RunLimits& limits);

    std::unique_ptr<Handles> handles_;
};

}  // namespace kit
