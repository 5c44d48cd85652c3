// POSIX implementation of ChildProcess: posix_spawn with three close-on-exec pipes.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "kit/invocation/process/child_process.hpp"

extern char** environ;

namespace kit {
namespace {

std::error_code errno_code(int value = errno) {
    return {value, std::system_category()};
}

// Owns one file descriptor.
class Fd {
  public:
    Fd() = default;
    explicit Fd(int fd) : fd_(fd) {}
    Fd(Fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    Fd& operator=(Fd&& other) noexcept {
        if (this != &other) {
            reset();
            fd_ = std::exchange(other.fd_, -1);
        }
        return *this;
    }
    ~Fd() { reset(); }
    int get() const { return fd_; }
    explicit operator bool() const { return fd_ >= 0; }
    void reset() {
        if (fd_ >= 0) {
            ::close(fd_);  // never retried: on Linux the descriptor is gone even on EINTR
            fd_ = -1;
        }
    }

  private:
    int fd_ = -1;
};

struct Pipe {
    Fd read;
    Fd write;
};

// Both ends are close-on-exec from the start, so a child spawned by another thread at the same
// moment never inherits them; only the dup2 in the child's file actions makes them standard
// streams.
std::error_code make_pipe(Pipe& pipe) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) {
        return errno_code();
    }
    pipe.read = Fd(fds[0]);
    pipe.write = Fd(fds[1]);
    return {};
}

// The inherited environment with `extra` set over it, in the order given.
std::vector<std::string> child_environment(const std::vector<EnvVar>& extra) {
    std::vector<std::string> env;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        const std::string_view text(*entry);
        bool replaced = false;
        for (const EnvVar& var : extra) {
            if (text.size() > var.name.size() && text.starts_with(var.name) &&
                text[var.name.size()] == '=') {
                replaced = true;
                break;
            }
        }
        if (!replaced) {
            env.emplace_back(text);
        }
    }
    for (const EnvVar& var : extra) {
        env.push_back(var.name + "=" + var.value);
    }
    return env;
}

std::vector<char*> pointers(std::vector<std::string>& strings) {
    std::vector<char*> result;
    result.reserve(strings.size() + 1);
    for (std::string& s : strings) {
        result.push_back(s.data());
    }
    result.push_back(nullptr);
    return result;
}

// Blocks SIGPIPE on this thread for the lifetime of the guard, and discards a SIGPIPE that a
// failed write raised meanwhile, so a reader that went away shows up as EPIPE and never kills the
// check program. Per thread, so it does not disturb other cases.
class SigpipeGuard {
  public:
    SigpipeGuard() {
        sigemptyset(&pipe_set_);
        sigaddset(&pipe_set_, SIGPIPE);
        sigset_t pending;
        sigpending(&pending);
        was_pending_ = sigismember(&pending, SIGPIPE) == 1;
        pthread_sigmask(SIG_BLOCK, &pipe_set_, &old_mask_);
    }
    ~SigpipeGuard() {
        if (!was_pending_) {
            const timespec zero{0, 0};
            while (sigtimedwait(&pipe_set_, nullptr, &zero) == -1 && errno == EINTR) {
            }
        }
        pthread_sigmask(SIG_SETMASK, &old_mask_, nullptr);
    }
    SigpipeGuard(const SigpipeGuard&) = delete;
    SigpipeGuard& operator=(const SigpipeGuard&) = delete;

  private:
    sigset_t pipe_set_;
    sigset_t old_mask_;
    bool was_pending_ = false;
};

}  // namespace

struct ChildProcess::Handles {
    pid_t pid = -1;
    Fd input;
    Fd output;
    Fd error;
};

ChildProcess::ChildProcess() = default;
ChildProcess::ChildProcess(ChildProcess&&) noexcept = default;
ChildProcess& ChildProcess::operator=(ChildProcess&&) noexcept = default;
// The Fd members close the pipe ends; the child is left to end on its own.
ChildProcess::~ChildProcess() = default;

std::error_code ChildProcess::start(const ChildSpec& request) {
    auto handles = std::make_unique<Handles>();
    Pipe in, out, err;
    for (Pipe* pipe : {&in, &out, &err}) {
        if (auto error = make_pipe(*pipe)) {
            return error;
        }
    }

    posix_spawn_file_actions_t actions;
    if (int rc = posix_spawn_file_actions_init(&actions)) {
        return errno_code(rc);
    }
    posix_spawn_file_actions_adddup2(&actions, in.read.get(), STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, out.write.get(), STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, err.write.get(), STDERR_FILENO);

    // The child starts with default signal handling and an empty mask, whatever this thread has.
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    sigset_t empty;
    sigemptyset(&empty);
    posix_spawnattr_setsigmask(&attributes, &empty);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);

    std::string program = request.program.string();
    std::vector<std::string> argv_strings;
    argv_strings.push_back(program);
    argv_strings.insert(argv_strings.end(), request.args.begin(), request.args.end());
    std::vector<std::string> env_strings = child_environment(request.extra_env);
    std::vector<char*> argv = pointers(argv_strings);
    std::vector<char*> envp = pointers(env_strings);

    const int rc = ::posix_spawn(&handles->pid, program.c_str(), &actions, &attributes, argv.data(),
                                 envp.data());
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) {
        return errno_code(rc);
    }
    handles->input = std::move(in.write);
    handles->output = std::move(out.read);
    handles->error = std::move(err.read);
    handles_ = std::move(handles);
    return {};
}

std::error_code ChildProcess::write_input(std::string_view bytes) {
    if (!handles_ || !handles_->input) {
        return std::make_error_code(std::errc::bad_file_descriptor);
    }
    SigpipeGuard guard;
    while (!bytes.empty()) {
        const ssize_t written = ::write(handles_->input.get(), bytes.data(), bytes.size());
        if (written < 0) {
            if (errno == EINTR) {
                continue;
            }
            return errno_code();
        }
        if (written == 0) {
            return std::make_error_code(std::errc::io_error);
        }
        bytes.remove_prefix(static_cast<std::size_t>(written));
    }
    return {};
}

void ChildProcess::close_input() {
    if (handles_) {
        handles_->input.reset();
    }
}

std::error_code ChildProcess::collect(ChildOutput& output) {
    if (!handles_) {
        return std::make_error_code(std::errc::no_child_process);
    }
    close_input();
    struct Stream {
        Fd* fd;
        std::string* sink;
    };
    Stream streams[2] = {{&handles_->output, &output.out}, {&handles_->error, &output.err}};
    char buffer[65536];
    while (handles_->output || handles_->error) {
        pollfd fds[2];
        nfds_t count = 0;
        Stream* polled[2];
        for (Stream& stream : streams) {
            if (*stream.fd) {
                fds[count] = {stream.fd->get(), POLLIN, 0};
                polled[count++] = &stream;
            }
        }
        if (::poll(fds, count, -1) < 0) {
            if (errno == EINTR) {
                continue;
            }
            return errno_code();
        }
        for (nfds_t i = 0; i < count; ++i) {
            if (fds[i].revents == 0) {
                continue;
            }
            const ssize_t got = ::read(fds[i].fd, buffer, sizeof buffer);
            if (got > 0) {
                polled[i]->sink->append(buffer, static_cast<std::size_t>(got));
            } else if (got == 0) {
                polled[i]->fd->reset();  // end of file
            } else if (errno != EINTR && errno != EAGAIN) {
                return errno_code();
            }
        }
    }

    int status = 0;
    pid_t waited;
    do {
        waited = ::waitpid(handles_->pid, &status, 0);
    } while (waited < 0 && errno == EINTR);
    if (waited < 0) {
        return errno_code();
    }
    handles_->pid = -1;
    if (WIFEXITED(status)) {
        output.exit_code = WEXITSTATUS(status);
    } else if (WIFSIGNALED(status)) {
        output.exit_code = -WTERMSIG(status);
    } else {
        output.exit_code = -1;
    }
    return {};
}

}  // namespace kit
