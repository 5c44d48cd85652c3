// The check program interrupted while its hooks hang in several cases at once: it ends as the
// interruption says, soon, and leaves neither a sandbox home nor a hook process behind.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "kit/files/path_text.hpp"
#include "kit/registry/stop.hpp"
#include "kit/sandbox/sandbox_home.hpp"
#include "tests/faults/check_program.hpp"

#ifdef _WIN32
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
#else
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

extern char** environ;
#endif

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Three cases run hook-idle, which hangs with this fault; at once they are three hangs in flight.
constexpr std::size_t kHangsInFlight = 3;
// The program must end within 2 s of the interruption; the margin is for a busy machine.
constexpr auto kEndWithin = 3s;
// Generous waits for what must happen, so a slow machine does not fail the test.
constexpr auto kStartWithin = 30s;
constexpr auto kGiveUpAfter = 15s;

struct Setting {
    fs::path temp;  // the check program's temporary directory
    fs::path pids;  // the fault hook writes each hanging hook's process id here
    fs::path output;
};

std::vector<long> read_pids(const fs::path& file) {
    std::vector<long> pids;
    std::ifstream in(file);
    for (long pid; in >> pid;) {
        pids.push_back(pid);
    }
    return pids;
}

std::vector<std::string> left_in(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) {
        names.push_back(kit::path_to_utf8(entry.path().filename()));
    }
    return names;
}

std::string read_text(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

const std::vector<std::string> kArgs = {"--jobs=7", "--hook_timeout=0"};

#ifndef _WIN32

// The check program as a child of this test, its output in a file.
class RunningProgram {
  public:
    explicit RunningProgram(const Setting& setting) {
        std::vector<std::string> env_text = {"HOOK_FAULT=idle-hang",
                                             "HOOK_FAULT_PIDS=" + kit::path_to_utf8(setting.pids),
                                             "TMPDIR=" + kit::path_to_utf8(setting.temp)};
        for (char** entry = environ; *entry != nullptr; ++entry) {
            const std::string_view text = *entry;
            if (!text.starts_with("HOOK_FAULT") && !text.starts_with("TMPDIR=")) {
                env_text.emplace_back(text);
            }
        }
        std::vector<char*> env;
        for (std::string& text : env_text) {
            env.push_back(text.data());
        }
        env.push_back(nullptr);
        std::string program = faults_test::kFaultyCheckProgram.string();
        std::vector<std::string> args_text = kArgs;
        std::vector<char*> argv{program.data()};
        for (std::string& arg : args_text) {
            argv.push_back(arg.data());
        }
        argv.push_back(nullptr);

        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        const std::string output = setting.output.string();
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, output.c_str(),
                                         O_WRONLY | O_CREAT | O_TRUNC, 0600);
        posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
        // A test runner started in the background may ignore these; the program must not.
        posix_spawnattr_t attributes;
        posix_spawnattr_init(&attributes);
        sigset_t defaults;
        sigemptyset(&defaults);
        sigaddset(&defaults, SIGINT);
        sigaddset(&defaults, SIGTERM);
        sigaddset(&defaults, SIGHUP);
        posix_spawnattr_setsigdefault(&attributes, &defaults);
        sigset_t empty;
        sigemptyset(&empty);
        posix_spawnattr_setsigmask(&attributes, &empty);
        posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
        const int rc =
            posix_spawn(&pid_, program.c_str(), &actions, &attributes, argv.data(), env.data());
        posix_spawnattr_destroy(&attributes);
        posix_spawn_file_actions_destroy(&actions);
        if (rc != 0) {
            pid_ = -1;
            ADD_FAILURE() << program << ": " << std::strerror(rc);
        }
    }

    // Never leaves the program running, whatever the test found.
    ~RunningProgram() {
        if (pid_ > 0 && !status_) {
            kill(pid_, SIGKILL);
            int status = 0;
            waitpid(pid_, &status, 0);
        }
    }

    bool started() const { return pid_ > 0; }
    void send(int signal) const { kill(pid_, signal); }

    // The wait status once the program has ended within `limit`.
    std::optional<int> wait_for_end(std::chrono::milliseconds limit) {
        const auto until = Clock::now() + limit;
        while (!status_ && Clock::now() < until) {
            int status = 0;
            if (waitpid(pid_, &status, WNOHANG) == pid_) {
                status_ = status;
            } else {
                std::this_thread::sleep_for(5ms);
            }
        }
        return status_;
    }

  private:
    pid_t pid_ = -1;
    std::optional<int> status_;
};

// Dead, or a zombie that only waits for its new parent to reap it.
bool has_ended(long pid) {
    if (kill(static_cast<pid_t>(pid), 0) != 0) {
        return errno == ESRCH;
    }
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text;
    std::getline(stat, text);
    const std::size_t close = text.rfind(')');
    return close != std::string::npos && close + 2 < text.size() && text[close + 2] == 'Z';
}

struct Interruption {
    const char* name;
    int signal;
};

class Interrupted : public testing::TestWithParam<Interruption> {};

TEST_P(Interrupted, EndsByTheSignalAndLeavesNothing) {
    kit::SandboxHome scratch;
    try {
        scratch = kit::create_sandbox_home();
    } catch (const kit::CaseStop& stop) {
        FAIL() << stop.message;
    }
    const Setting setting{scratch.path() / "tmp", scratch.path() / "pids",
                          scratch.path() / "output"};
    fs::create_directory(setting.temp);

    RunningProgram program(setting);
    ASSERT_TRUE(program.started());
    const auto waiting_until = Clock::now() + kStartWithin;
    while (read_pids(setting.pids).size() < kHangsInFlight && Clock::now() < waiting_until &&
           !program.wait_for_end(0ms)) {
        std::this_thread::sleep_for(10ms);
    }
    ASSERT_EQ(read_pids(setting.pids).size(), kHangsInFlight) << read_text(setting.output);

    const auto sent = Clock::now();
    program.send(GetParam().signal);
    const std::optional<int> status = program.wait_for_end(kGiveUpAfter);
    const auto took = Clock::now() - sent;
    ASSERT_TRUE(status) << "still running " << kGiveUpAfter.count() << " s after the signal";
    EXPECT_TRUE(WIFSIGNALED(*status) && WTERMSIG(*status) == GetParam().signal)
        << "wait status " << *status << "\n"
        << read_text(setting.output);
    EXPECT_LT(took, kEndWithin)
        << std::chrono::duration_cast<std::chrono::milliseconds>(took).count() << " ms";
    EXPECT_EQ(left_in(setting.temp), std::vector<std::string>{})
        << "left in the temporary directory";

    // The hooks were killed before the program ended; allow their new parent a moment to reap.
    const auto reaped_until = Clock::now() + 5s;
    for (long pid : read_pids(setting.pids)) {
        while (!has_ended(pid) && Clock::now() < reaped_until) {
            std::this_thread::sleep_for(10ms);
        }
        EXPECT_TRUE(has_ended(pid)) << "hook process " << pid << " is still alive";
        if (!has_ended(pid)) {
            kill(static_cast<pid_t>(pid), SIGKILL);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Signals, Interrupted,
                         testing::Values(Interruption{"SIGINT", SIGINT},
                                         Interruption{"SIGTERM", SIGTERM},
                                         Interruption{"SIGHUP", SIGHUP}),
                         [](const auto& info) { return std::string(info.param.name); });

#endif  // !_WIN32

}  // namespace
