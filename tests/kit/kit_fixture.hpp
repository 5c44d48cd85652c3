// Shared helpers of the kit's self-tests.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>

#include "kit/files/file_io.hpp"
#include "kit/files/path_text.hpp"
#include "kit/runner/run_case.hpp"

namespace kit_test {

// Runs `body` as a case and fails the test with the stop message when it stops.
inline void expect_passes(const std::function<void()>& body) {
    const kit::CaseRecord outcome = kit::run_case(body);
    EXPECT_TRUE(outcome.passed()) << outcome.stop_message << "\n" << kit::case_details(outcome);
}

inline std::string read_bytes(const std::filesystem::path& path) {
    std::string bytes;
    const std::error_code error = kit::read_file(path, bytes);
    EXPECT_FALSE(error) << kit::path_to_utf8(path) << ": " << error.message();
    return bytes;
}

// The names directly inside `dir`.
inline std::set<std::string> entries(const std::filesystem::path& dir) {
    std::set<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir)) {
        names.insert(kit::path_to_utf8(entry.path().filename()));
    }
    return names;
}

}  // namespace kit_test
