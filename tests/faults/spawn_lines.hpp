// The argument and environment arrays of a posix_spawn of a check program by a test that must
// drive the child itself (signals, pipes, terminals), which ChildProcess does not offer, and the
// spawn itself. POSIX.
#pragma once

#ifndef _WIN32

#include <signal.h>
#include <spawn.h>
#include <sys/types.h>

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

extern char** environ;

namespace faults_test {

class SpawnLines {
  public:
    // `program` with `args`; `env` ("NAME=value") set over this process's environment. No
    // inherited HOOK_FAULT... variable reaches the child, so only the test's own faults apply.
    SpawnLines(const std::filesystem::path& program, std::vector<std::string> args,
               std::vector<std::string> env)
        : program_(program.string()), args_(std::move(args)), env_(std::move(env)) {
        const std::size_t own = env_.size();
        for (char** entry = environ; *entry != nullptr; ++entry) {
            const std::string_view text = *entry;
            if (!text.starts_with("HOOK_FAULT") && !set_here(text, own)) {
                env_.emplace_back(text);
            }
        }
        argv_.push_back(program_.data());
        for (std::string& arg : args_) {
            argv_.push_back(arg.data());
        }
        argv_.push_back(nullptr);
        for (std::string& text : env_) {
            envp_.push_back(text.data());
        }
        envp_.push_back(nullptr);
    }
    SpawnLines(const SpawnLines&) = delete;
    SpawnLines& operator=(const SpawnLines&) = delete;

    const char* program() const { return program_.c_str(); }
    char* const* argv() const { return argv_.data(); }
    char* const* envp() const { return envp_.data(); }

  private:
    // Whether one of the first `own` entries sets the variable of the inherited entry `text`.
    bool set_here(std::string_view text, std::size_t own) const {
        const std::string_view name = text.substr(0, text.find('=') + 1);
        for (std::size_t i = 0; i < own; ++i) {
            if (env_[i].starts_with(name)) {
                return true;
            }
        }
        return false;
    }

    std::string program_;
    std::vector<std::string> args_;
    std::vector<std::string> env_;
    std::vector<char*> argv_;
    std::vector<char*> envp_;
};

// Spawns `lines` with the test's own `actions`, as a user's shell would start a check program:
// SIGINT, SIGTERM, SIGHUP and SIGPIPE at their defaults and nothing blocked, whatever this test
// was started with (a test runner in the background may ignore some of them). The posix_spawn
// result; when it is 0, `pid` holds the child.
inline int spawn_with_default_signals(const SpawnLines& lines,
                                      const posix_spawn_file_actions_t& actions, pid_t& pid) {
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t defaults;
    sigemptyset(&defaults);
    for (const int number : {SIGINT, SIGTERM, SIGHUP, SIGPIPE}) {
        sigaddset(&defaults, number);
    }
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    sigset_t empty;
    sigemptyset(&empty);
    posix_spawnattr_setsigmask(&attributes, &empty);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
    const int rc =
        posix_spawn(&pid, lines.program(), &actions, &attributes, lines.argv(), lines.envp());
    posix_spawnattr_destroy(&attributes);
    return rc;
}

}  // namespace faults_test

#endif  // _WIN32
