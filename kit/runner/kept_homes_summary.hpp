// The line that ends a run which kept sandbox homes (--keep_sandbox): how many, where, their size
// with the copies of their runs, and a command that removes exactly them. The homes are hidden
// folders (".tmpXXXXXX"), which a plain listing of the temporary folder does not show.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "kit/runner/run_output.hpp"

namespace kit {

// What the homes and their copies take on disk, links not followed.
std::uint64_t kept_homes_size(const std::vector<std::filesystem::path>& homes);

// "sandbox homes kept: 2 in /tmp (12.3 KiB); remove them with: rm -rf -- '/tmp/.tmpA' ..."; a
// cmd.exe command on Windows. The command names each home, and its folder of run copies
// ("<home>.runs") when there is one. Empty for no homes.
std::string kept_homes_line(const std::vector<std::filesystem::path>& homes, std::uint64_t bytes);

// Collects the homes each case kept, from its record, and prints kept_homes_line at the end of the
// run, interrupted or not.
class KeptHomesSummary final : public RunOutput {
  public:
    void case_end(const CaseRecord& record) override;
    void program_end(const ProgramEnd& event) override;

  private:
    std::vector<std::filesystem::path> homes_;
};

}  // namespace kit
