// A temporary directory of the test's own for a check program it runs.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "kit/files/path_text.hpp"
#include "kit/process/child_process.hpp"

namespace faults_test {

// The temporary directory of the check program, a folder of the test's own, so that a sandbox
// home left behind by a killed run shows.
inline std::vector<kit::EnvVar> with_temp_in(const std::filesystem::path& temp,
                                             std::vector<kit::EnvVar> env) {
    std::filesystem::create_directory(temp);
    const std::string text = kit::path_to_utf8(temp);
    for (const char* name : {"TMPDIR", "TMP", "TEMP"}) {
        env.push_back({name, text});
    }
    return env;
}

// ThreadSanitizer's runtime creates "tsan.rodata.<pid>" in TMPDIR as each process starts and
// removes it at once; a hook killed between the two leaves it. No build the users run has it.
inline bool is_sanitizer_runtime_file([[maybe_unused]] const std::string& name) {
#if defined(__SANITIZE_THREAD__)
    constexpr std::string_view prefix = "tsan.rodata.";
    return name.starts_with(prefix) && name.size() > prefix.size() &&
           name.find_first_not_of("0123456789", prefix.size()) == std::string::npos;
#else
    return false;
#endif
}

// The names of what a run left in a folder.
inline std::vector<std::string> left_in(const std::filesystem::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        std::string name = kit::path_to_utf8(entry.path().filename());
        if (!is_sanitizer_runtime_file(name)) {
            names.push_back(std::move(name));
        }
    }
    return names;
}

inline bool is_empty_folder(const std::filesystem::path& folder) {
    return std::filesystem::is_directory(folder) && left_in(folder).empty();
}

}  // namespace faults_test
