// A child process with all three standard streams connected to pipes.
//
// This is the one seam between the hook runs and the operating system. Each platform supplies its
// own implementation file (child_process_posix.cpp, child_process_win32.cpp); callers see only
// this interface.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

namespace kit {

struct EnvVar {
    std::string name;
    std::string value;
};

struct ChildSpec {
    std::filesystem::path program;  // absolute; never looked up on the search path
    std::vector<std::string> args;  // after the program name, UTF-8
    std::vector<EnvVar> extra_env;  // set over the inherited environment, in this order
};

struct ChildOutput {
    std::string out;  // raw bytes of standard output
    std::string err;  // raw bytes of standard error
    // The child's exit code. A POSIX child ended by a signal reports minus the signal number
    // (SIGKILL gives -9), so it can never be mistaken for a real exit status.
    std::int32_t exit_code = 0;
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

    // Drains standard output and standard error together until both reach end of file, then
    // waits for the child and fills `output`.
    std::error_code collect(ChildOutput& output);

    // Platform state; defined by the implementation file.
    struct Handles;

  private:
    std::unique_ptr<Handles> handles_;
};

}  // namespace kit
