// The line that ends a run which kept sandbox homes (--keep_sandbox): how many, where, their size
// with the copies of their runs, and a command that removes exactly them. The homes are hidden
// folders (".tmpXXXXXX"), which a plain listing of the temporary folder does not show.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "kit/runner/case_facts.hpp"

namespace kit {

// What the homes and their copies take on disk, links not followed.
std::uint64_t kept_homes_size(const std::vector<std::filesystem::path>& homes);

// "sandbox homes kept: 2 in /tmp (12.3 KiB); remove them with: rm -rf -- '/tmp/.tmpA' ..."; a
// cmd.exe command on Windows. The command names each home, and its folder of run copies
// ("<home>.runs") when there is one. Empty for no homes.
std::string kept_homes_line(const std::vector<std::filesystem::path>& homes, std::uint64_t bytes);

// Collects the homes each case kept, from its facts as its test ends, and prints kept_homes_line
// at the program's end.
class KeptHomesSummary : public testing::EmptyTestEventListener {
  public:
    // `facts` must outlive the summary.
    explicit KeptHomesSummary(const CaseFactsBook& facts) : facts_(facts) {}

    void OnTestEnd(const testing::TestInfo& test) override;
    void OnTestProgramEnd(const testing::UnitTest& unit_test) override;

  private:
    const CaseFactsBook& facts_;
    std::vector<std::filesystem::path> homes_;
};

}  // namespace kit
