// Approved files: the masked output of a run, kept in the source tree, against which every later
// run is compared. A mismatch shows as a diff, and the output received is written to the build
// folder; with HOOK_CHAIN_APPROVE=1 the output received becomes the approved file instead.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <string_view>

namespace approved_test {

// Where one output's files are: `<name>.approved.txt` in the source tree, or on Windows
// `<name>.windows.approved.txt` where that exists, and `<name>.received.txt` in the build folder.
struct ApprovalFiles {
    std::filesystem::path approved;
    std::filesystem::path windows_approved;
    std::filesystem::path received;
};

ApprovalFiles approval_files(std::string_view name);

// Compares `received` with the approved file of `name`. On a mismatch the failure gives the
// diff and the path of the received file. With HOOK_CHAIN_APPROVE=1 it writes `received` as the
// approved file and passes; on Windows that is the Windows file, unless the shared one already
// holds the same bytes (then a Windows file that is no longer needed is removed).
testing::AssertionResult matches_approved(std::string_view name, std::string_view received);

// A unified diff of two texts, line by line, with three lines of context; empty when they are
// equal. Control characters are shown escaped, so a diff of coloured output stays readable.
std::string unified_diff(std::string_view approved, std::string_view received);

}  // namespace approved_test
