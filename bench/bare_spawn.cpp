#include "bench/bare_spawn.hpp"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

extern char** environ;

namespace bench {
namespace {

std::error_code last_error(int value = errno) {
    return {value, std::system_category()};
}

class Fd {
  public:
    Fd() = default;
    explicit Fd(int fd) : fd_(fd) {}
    Fd(Fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    Fd& operator=(Fd&& other) noexcept {
        std::swap(fd_, other.fd_);
        return *this;
    }
    ~Fd() { reset(); }
    int get() const { return fd_; }
    void reset() {
        if (fd_ >= 0) {
            ::close(fd_);
            fd_ = -1;
        }
    }

  private:
    int fd_ = -1;
};

class FileActions {
  public:
    FileActions() { posix_spawn_file_actions_init(&actions_); }
    ~FileActions() { posix_spawn_file_actions_destroy(&actions_); }
    FileActions(const FileActions&) = delete;
    FileActions& operator=(const FileActions&) = delete;
    posix_spawn_file_actions_t* get() { return &actions_; }

  private:
    posix_spawn_file_actions_t actions_;
};

std::error_code spawn(const std::filesystem::path& program, const std::string& argument,
                      FileActions& actions, pid_t& pid) {
    std::string program_text = program.string();
    std::string argument_text = argument;
    char* argv[] = {program_text.data(), argument_text.data(), nullptr};
    const int rc = ::posix_spawn(&pid, program_text.c_str(), actions.get(), nullptr, argv, environ);
    return rc == 0 ? std::error_code{} : last_error(rc);
}

std::error_code wait_for(pid_t pid, int& exit_code) {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) {
            return last_error();
        }
    }
    exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return {};
}

}  // namespace

std::error_code spawn_and_wait(const std::filesystem::path& program, const std::string& argument,
                               int& exit_code) {
    FileActions actions;
    posix_spawn_file_actions_addopen(actions.get(), STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    pid_t pid = -1;
    if (auto error = spawn(program, argument, actions, pid)) {
        return error;
    }
    return wait_for(pid, exit_code);
}

std::error_code spawn_with_pipes_and_wait(const std::filesystem::path& program,
                                          const std::string& argument, std::string_view input,
                                          int& exit_code) {
    Fd ends[3][2];  // [stdin, stdout, stderr][read, write]
    for (auto& pipe : ends) {
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC) != 0) {
            return last_error();
        }
        pipe[0] = Fd(fds[0]);
        pipe[1] = Fd(fds[1]);
    }
    FileActions actions;
    posix_spawn_file_actions_adddup2(actions.get(), ends[0][0].get(), STDIN_FILENO);
    posix_spawn_file_actions_adddup2(actions.get(), ends[1][1].get(), STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(actions.get(), ends[2][1].get(), STDERR_FILENO);
    pid_t pid = -1;
    if (auto error = spawn(program, argument, actions, pid)) {
        return error;
    }
    ends[0][0].reset();
    ends[1][1].reset();
    ends[2][1].reset();

    // Payloads are far below a pipe's buffer, so one write takes all of it.
    if (::write(ends[0][1].get(), input.data(), input.size()) !=
        static_cast<ssize_t>(input.size())) {
        const std::error_code error = last_error();
        wait_for(pid, exit_code);
        return error;
    }
    ends[0][1].reset();

    pollfd fds[2] = {{ends[1][0].get(), POLLIN, 0}, {ends[2][0].get(), POLLIN, 0}};
    int open_streams = 2;
    char buffer[65536];
    while (open_streams > 0) {
        if (::poll(fds, 2, -1) < 0 && errno != EINTR) {
            break;
        }
        for (pollfd& fd : fds) {
            if (fd.fd < 0 || fd.revents == 0) {
                continue;
            }
            const ssize_t got = ::read(fd.fd, buffer, sizeof buffer);
            if (got == 0 || (got < 0 && errno != EINTR)) {
                fd.fd = -1;  // end of file; poll skips negative descriptors
                --open_streams;
            }
        }
    }
    return wait_for(pid, exit_code);
}

}  // namespace bench
