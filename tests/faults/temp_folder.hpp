// A temporary directory of the test's own for a check program it runs.
#pragma once

#include <filesystem>
#include <string>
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

inline bool is_empty_folder(const std::filesystem::path& folder) {
    return std::filesystem::is_directory(folder) && std::filesystem::is_empty(folder);
}

}  // namespace faults_test
