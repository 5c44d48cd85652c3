// The hook executable that a check program runs, fixed when that program is built.
#pragma once

#include <filesystem>

namespace kit {

// Defined by each check program's generated source (see hook_exe_path.cpp.in), so one kit serves
// programs built against different hook executables.
const std::filesystem::path& hook_exe_path();

}  // namespace kit
