#include "kit/runner/hook_exe_check.hpp"

#include <cstdio>
#include <system_error>

#include "kit/files/file_io.hpp"
#include "kit/files/path_text.hpp"

#ifndef _WIN32
#include <unistd.h>
#endif

namespace kit {

std::string hook_exe_problem(const std::filesystem::path& path) {
    if (!path_exists(path)) {
        return "does not exist";
    }
    std::error_code error;
    if (std::filesystem::is_directory(path, error)) {
        return "is a directory";
    }
#ifndef _WIN32
    // The kernel's own test, so it answers for this user as the start would.
    if (::access(path.c_str(), X_OK) != 0) {
        return "is not executable";
    }
#endif
    return {};
}

std::string hook_exe_line(const std::filesystem::path& path) {
    std::string line = "hook executable: " + path_to_utf8(path);
    if (const std::string problem = hook_exe_problem(path); !problem.empty()) {
        line.append(" (").append(problem).append(")");
    }
    return line;
}

void HookExeAnnouncement::iteration_start(const IterationStart& event) {
    if (event.iteration != 1 || event.cases_running() == 0) {
        return;
    }
    std::printf("%s\n", hook_exe_line(path_).c_str());
    std::fflush(stdout);
}

}  // namespace kit
