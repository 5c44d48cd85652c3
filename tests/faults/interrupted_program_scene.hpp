// Where an interrupted check program runs, and how it is run: shared by the ways an interruption
// comes on each platform.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "kit/core/stop.hpp"
#include "kit/process/child_process.hpp"
#include "kit/sandbox/sandbox_home.hpp"
#include "tests/faults/fault_processes.hpp"
#include "tests/faults/temp_folder.hpp"

namespace faults_test {

// Three cases run hook-idle, which hangs with this fault; at once they are three hangs in flight.
struct Schedule {
    std::string jobs;  // a --jobs option, or nothing for the default
    std::size_t hangs_in_flight;
    std::string keep = {};  // a --keep_sandbox option, or nothing
};
inline const Schedule kAtOnce{"--jobs=7", 3};
inline const Schedule kOneAfterTheOther{"--jobs=1", 1};
// The program ends within about 2 s of the interruption. The bound is far above that, for a busy
// machine, and far below the hour that a hanging hook sleeps: only a program that waits for its
// hook, or never ends, reaches it.
inline constexpr auto kEndWithin = std::chrono::seconds{10};
// Generous waits for what must happen, so a slow machine does not fail the test.
inline constexpr auto kStartWithin = std::chrono::seconds{30};
inline constexpr auto kGiveUpAfter = std::chrono::seconds{15};

struct Setting {
    std::filesystem::path temp;  // the check program's temporary directory
    kit::EnvVar pids_file;       // where the fault hook lists each hanging hook's process id
    std::filesystem::path output;
};

inline std::vector<std::string> args_for(const Schedule& schedule) {
    std::vector<std::string> args{"--hook_timeout=0"};
    if (!schedule.jobs.empty()) {
        args.push_back(schedule.jobs);
    }
    if (!schedule.keep.empty()) {
        args.push_back(schedule.keep);
    }
    return args;
}

inline std::string read_text(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Where the interrupted program runs: its temporary directory and output in a scratch folder of
// the test, and the hooks it starts, killed at the end if they are still there.
class Scene {
  public:
    Scene() {
        try {
            scratch_ = kit::create_sandbox_home();
            std::filesystem::create_directory(temp());
        } catch (const kit::CaseStop& stop) {
            ADD_FAILURE() << stop.message;
        }
    }

    Setting setting() const { return {temp(), processes_.variable(), scratch_.path() / "output"}; }

    // Waits until the schedule's hangs are in flight; false if the program ended or took too long.
    template <class Program>
    bool hangs_in_flight(Program& program, const Schedule& schedule) const {
        const auto until = std::chrono::steady_clock::now() + kStartWithin;
        while (processes_.listed().size() < schedule.hangs_in_flight) {
            if (std::chrono::steady_clock::now() > until ||
                program.wait_for_end(std::chrono::milliseconds{10})) {
                return false;
            }
        }
        return true;
    }

    std::string output() const { return read_text(setting().output); }

    // Nothing in the temporary directory, no hook alive. The hooks were killed before the program
    // ended; a kill takes effect a moment later.
    void expect_nothing_left() const {
        EXPECT_EQ(left_in(temp()), std::vector<std::string>{}) << "left in the temporary directory";
        EXPECT_EQ(processes_.alive_after(std::chrono::seconds{5}), std::vector<FaultProcess>{})
            << "hook processes still alive";
    }

    const FaultProcesses& processes() const { return processes_; }
    std::vector<std::string> left_in_temp() const { return left_in(temp()); }

  private:
    std::filesystem::path temp() const { return scratch_.path() / "tmp"; }

    kit::SandboxHome scratch_;
    FaultProcesses processes_;
};

}  // namespace faults_test
