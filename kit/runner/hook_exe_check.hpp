// What the check program says about its hook executable before the first case: the one line that
// names it, and why it cannot be started when that shows on disk.
#pragma once

#include <filesystem>
#include <string>
#include <utility>

#include "kit/runner/run_output.hpp"

namespace kit {

// Why the hook executable at `path` cannot be started, in a few words ("does not exist", "is a
// directory", "is not executable"); empty when nothing on disk stands in the way.
std::string hook_exe_problem(const std::filesystem::path& path);

// "hook executable: PATH", followed by "(PROBLEM)" when hook_exe_problem finds one; no newline.
std::string hook_exe_line(const std::filesystem::path& path);

// Prints hook_exe_line for `path` on standard output as the first iteration that runs a case
// starts: not for a listing (--gtest_list_tests, which CTest reads), nor for a selection of
// nothing, which a single line on standard error refuses.
class HookExeAnnouncement final : public RunOutput {
  public:
    explicit HookExeAnnouncement(std::filesystem::path path) : path_(std::move(path)) {}
    void iteration_start(const IterationStart& event) override;

  private:
    std::filesystem::path path_;
};

}  // namespace kit
