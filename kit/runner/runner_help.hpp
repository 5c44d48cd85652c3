// The check program's --help text.
#pragma once

#include <filesystem>
#include <span>
#include <string>
#include <string_view>

#include "kit/core/case_entry.hpp"

namespace kit {

// The help for `program` (its file name), which runs `table` against `hook`. `default_jobs` is
// how many cases run at once when --jobs is not given and every case is selected.
std::string runner_help(std::string_view program, std::span<const CaseEntry> table,
                        const std::filesystem::path& hook, unsigned default_jobs);

}  // namespace kit
