// What the check program says about its hook executable before the first case.
#include "kit/runner/hook_exe_check.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "kit/files/directories.hpp"
#include "kit/files/file_io.hpp"
#include "kit/files/path_text.hpp"
#include "kit/sandbox/sandbox_home.hpp"

namespace {

namespace fs = std::filesystem;

struct HookOnDisk {
    std::string_view name;
    // Puts what the row names at `path`.
    std::function<void(const fs::path& path)> make;
    std::string_view problem;  // empty: nothing stands in the way
};

void write_program(const fs::path& path, fs::perms perms) {
    ASSERT_FALSE(kit::write_file(path, "#!/bin/sh\nexit 0\n"));
    fs::permissions(path, perms);
}

const HookOnDisk kHooksOnDisk[] = {
    {"missing", [](const fs::path&) {}, "does not exist"},
    {"folder", [](const fs::path& path) { ASSERT_FALSE(kit::make_directories(path)); },
     "is a directory"},
    {"program",
     [](const fs::path& path) {
         write_program(path, fs::perms::owner_all | fs::perms::group_read | fs::perms::others_read);
     },
     ""},
#ifndef _WIN32
    {"without_execute_permission",
     [](const fs::path& path) {
         write_program(path, fs::perms::owner_read | fs::perms::owner_write);
     },
     "is not executable"},
#endif
};

class HookExeCheck : public testing::TestWithParam<HookOnDisk> {};

TEST_P(HookExeCheck, NamesWhatStandsInTheWay) {
    const HookOnDisk& row = GetParam();
    const kit::SandboxHome scratch = kit::create_sandbox_home("/opt/hooks/bin/vesk");
    const fs::path hook = scratch.path() / "hooks" / "vesk";
    ASSERT_FALSE(kit::make_directories(hook.parent_path()));
    row.make(hook);
    EXPECT_EQ(kit::hook_exe_problem(hook), row.problem);
    const std::string named = "hook executable: " + kit::path_to_utf8(hook);
    EXPECT_EQ(kit::hook_exe_line(hook),
              row.problem.empty() ? named : named + " (" + std::string(row.problem) + ")");
}

INSTANTIATE_TEST_SUITE_P(Hooks, HookExeCheck, testing::ValuesIn(kHooksOnDisk),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
