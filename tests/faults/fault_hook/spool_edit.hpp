// Direct edits of an agent's spool database, for faults that the stand-in never commits.
#pragma once

#include <filesystem>
#include <string_view>

namespace fault_hook {

// Runs one fixed statement on perch/spool.db and returns the number of rows it changed. Throws
// when the spool is missing or the statement fails; the file is never created here.
int edit_spool(const std::filesystem::path& perch, std::string_view sql);

}  // namespace fault_hook
