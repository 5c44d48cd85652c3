// Linux body of ChildProcess: posix_spawn with three close-on-exec pipes (pipe2), the child the
// leader of a new process group, its exit watched through a pidfd where the kernel has one.
//
// The tree is the group: killpg reaches every process the child started that is still in it. A
// process that leaves the group (setsid, setpgid) escapes the kill. That is accepted: it takes a
// deliberate step, which the hooks under test have no reason to take, and catching it would need
// a cgroup or a subreaper, which an unprivileged check program cannot count on. Such a process
// still cannot stall a run: the run ends at its limits whatever holds the pipes. A subreaper would
// be process-wide, while several cases run at once here; so the kill is the group's, and the
// messages of a killed run say no more than that.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <ctime>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "kit/platform/errno_code.hpp"
#include "kit/platform/pidfd.hpp"
#include "kit/platform/unique_fd.hpp"
#include "kit/process/child_environment_posix.hpp"
#include "kit/process/child_process.hpp"
#include "kit/process/child_process_handles_linux.hpp"
#include "kit/process/collect_clock.hpp"
#include "kit/process/output_capture.hpp"
#include "kit/process/process_tree.hpp"

namespace kit {
namespace {

struct Pipe {
    UniqueFd read;
    UniqueFd write;
};

// Both ends are close-on-exec from the start, so a child spawned by another thread at the same
// moment never inherits them; only the dup2 in the child's file actions makes them standard
// streams.
std::error_code make_pipe(Pipe& pipe) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) {
        return errno_code();
    }
    pipe.read = UniqueFd(fds[0]);
    pipe.write = UniqueFd(fds[1]);
    return {};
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

using Clock = std::chrono::steady_clock;

// The child's process group, or the child alone. The group id is the child's pid, which stays
// taken while the child is unreaped (a zombie holds it), so killpg is safe exactly as long as the
// tree is not marked; the owner marks it before it reaps.
class Tree final : public ProcessTree {
  public:
    Tree(pid_t pid, bool own_group) : pid_(pid), own_group_(own_group) {}

  private:
    void end_every_process() override {
        if (own_group_) {
            ::killpg(pid_, SIGKILL);
        } else {
            ::kill(pid_, SIGKILL);
        }
    }

    const pid_t pid_;
    const bool own_group_;
};

// Whether the child has exited, without reaping it. Zero si_pid: still running.
std::error_code peek_exit(pid_t pid, siginfo_t& info, bool block) {
    while (true) {
        info = siginfo_t{};
        const int flags = WEXITED | WNOWAIT | (block ? 0 : WNOHANG);
        if (::waitid(P_PID, static_cast<id_t>(pid), &info, flags) == 0) {
            return {};
        }
        if (errno != EINTR) {
            return errno_code();
        }
    }
}

// Reads what the pipe holds now, without waiting: the bytes that are in it, then its end of file
// if no writer is left. A read that brings more than was there, or nothing and no end, finds a
// writer still at it, and the pipe stays open. Stops at the ceiling.
std::error_code read_without_waiting(UniqueFd& fd, OutputCapture& capture, char* buffer,
                                     std::size_t size) {
    int pending = 0;
    if (::ioctl(fd.get(), FIONREAD, &pending) != 0) {
        return errno_code();
    }
    std::size_t left = static_cast<std::size_t>(pending);
    while (true) {
        pollfd ready{fd.get(), POLLIN, 0};
        const int count = ::poll(&ready, 1, 0);
        if (count < 0) {
            if (errno == EINTR) {
                continue;
            }
            return errno_code();
        }
        if (count == 0) {
            return {};
        }
        const ssize_t got = ::read(fd.get(), buffer, size);
        if (got < 0) {
            if (errno == EINTR) {
                continue;
            }
            return errno_code();
        }
        if (got == 0) {
            fd.reset();  // end of file
            return {};
        }
        const auto taken = static_cast<std::size_t>(got);
        if (!capture.append(buffer, taken) || taken > left) {
            return {};
        }
        left -= taken;
    }
}

// Without a pidfd (an old kernel) the exit is noticed by looking this often.
constexpr std::chrono::milliseconds kExitPollInterval{10};

}  // namespace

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
    short flags = POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK;
    if (request.own_tree) {
        // The child leads a new group before it runs any code of its own.
        posix_spawnattr_setpgroup(&attributes, 0);
        flags |= POSIX_SPAWN_SETPGROUP;
    }
    posix_spawnattr_setflags(&attributes, flags);

    std::string program = request.program.string();
    std::vector<std::string> argv_strings;
    argv_strings.push_back(program);
    argv_strings.insert(argv_strings.end(), request.args.begin(), request.args.end());
    std::vector<std::string> env_strings = child_environment(request.extra_env);
    std::vector<char*> argv = pointers(argv_strings);
    std::vector<char*> envp = pointers(env_strings);

    handles->started = Clock::now();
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
    // The pid cannot be taken by another process before the child is reaped, so this is it.
    handles->exit_watch = open_pidfd(handles->pid);
    handles->tree = std::make_shared<Tree>(handles->pid, request.own_tree);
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

std::error_code ChildProcess::collect_started(ChildOutput& output, const RunLimits& limits) {
    Handles& h = *handles_;
    CollectClock clock(h.started, limits);

    struct Stream {
        UniqueFd* fd;
        OutputCapture capture;
        CollectEnd over_ceiling;
    };
    Stream streams[2] = {
        {&h.output, OutputCapture(limits.output_ceiling), CollectEnd::stdout_over_ceiling},
        {&h.error, OutputCapture(limits.output_ceiling), CollectEnd::stderr_over_ceiling}};
    char buffer[65536];
    siginfo_t exit_info{};
    while (!clock.child_has_exited() || h.output || h.error) {
        const Clock::time_point now = Clock::now();
        if (clock.expired(now) != CollectEnd::finished) {
            // This process may not have run for a while (stopped, suspended) and seen nothing of
            // what happened meanwhile: the exit first, then the pipes, once more, not waiting.
            if (!clock.child_has_exited()) {
                if (auto error = peek_exit(h.pid, exit_info, false)) {
                    return error;
                }
                if (exit_info.si_pid == h.pid) {
                    clock.child_exited();
                }
            }
            for (Stream& stream : streams) {
                if (*stream.fd) {
                    if (auto error = read_without_waiting(*stream.fd, stream.capture, buffer,
                                                          sizeof buffer)) {
                        return error;
                    }
                    if (stream.capture.over_ceiling()) {
                        output.end = stream.over_ceiling;
                        break;
                    }
                }
            }
            if (output.end == CollectEnd::finished &&
                (!clock.child_has_exited() || h.output || h.error)) {
                output.end = clock.expired(now);
            }
            break;
        }
        const std::optional<long long> left = clock.milliseconds_left(now, 1 << 30);
        if (!clock.child_has_exited() && !h.output && !h.error && !h.exit_watch && !left) {
            // Nothing left to read and no time limit: wait for the exit itself.
            if (auto error = peek_exit(h.pid, exit_info, true)) {
                return error;
            }
            clock.child_exited();
            continue;
        }
        pollfd fds[3];
        nfds_t count = 0;
        Stream* polled[2];
        for (Stream& stream : streams) {
            if (*stream.fd) {
                fds[count] = {stream.fd->get(), POLLIN, 0};
                polled[count++] = &stream;
            }
        }
        const nfds_t pipes = count;
        int timeout = left ? static_cast<int>(*left) : -1;
        if (!clock.child_has_exited()) {
            if (h.exit_watch) {
                fds[count++] = {h.exit_watch.get(), POLLIN, 0};
            } else {
                const int interval = static_cast<int>(kExitPollInterval.count());
                timeout = timeout < 0 ? interval : std::min(timeout, interval);
            }
        }
        if (::poll(fds, count, timeout) < 0) {
            if (errno == EINTR) {
                continue;
            }
            return errno_code();
        }
        for (nfds_t i = 0; i < pipes; ++i) {
            if (fds[i].revents == 0) {
                continue;
            }
            const ssize_t got = ::read(fds[i].fd, buffer, sizeof buffer);
            if (got > 0) {
                if (!polled[i]->capture.append(buffer, static_cast<std::size_t>(got))) {
                    output.end = polled[i]->over_ceiling;
                }
            } else if (got == 0) {
                polled[i]->fd->reset();  // end of file
            } else if (errno != EINTR && errno != EAGAIN) {
                return errno_code();
            }
        }
        if (output.end != CollectEnd::finished) {
            break;
        }
        if (!clock.child_has_exited() && (!h.exit_watch || fds[count - 1].revents != 0)) {
            if (auto error = peek_exit(h.pid, exit_info, false)) {
                return error;
            }
            if (exit_info.si_pid == h.pid) {
                clock.child_exited();
            }
        }
    }

    if (output.end != CollectEnd::finished) {
        h.tree->kill();
        // Whatever still holds the pipes has escaped the kill; the run does not wait for it.
        h.output.reset();
        h.error.reset();
        if (auto error = peek_exit(h.pid, exit_info, true)) {
            return error;
        }
    }
    // No kill may reach the group once its id can be taken again.
    h.tree->mark_collected();
    siginfo_t reaped{};
    while (::waitid(P_PID, static_cast<id_t>(h.pid), &reaped, WEXITED) != 0) {
        if (errno != EINTR) {
            return errno_code();
        }
    }
    h.pid = -1;
    h.exit_watch.reset();
    output.out = streams[0].capture.take();
    output.err = streams[1].capture.take();
    output.exited_after = clock.exited_after();
    output.exit_seen_past_deadline = clock.exit_seen_past_limit();
    if (exit_info.si_code == CLD_EXITED) {
        output.exit_code = exit_info.si_status;
    } else if (exit_info.si_code == CLD_KILLED || exit_info.si_code == CLD_DUMPED) {
        output.exit_code = -exit_info.si_status;
    } else {
        output.exit_code = -1;
    }
    return {};
}

}  // namespace kit
