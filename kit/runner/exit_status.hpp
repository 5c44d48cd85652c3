// The exit statuses of a check program.
#pragma once

namespace kit {

inline constexpr int kExitAllPassed = 0;
// A case failed, the command line is invalid, it runs no case, or the report could not be
// written.
inline constexpr int kExitFailed = 101;

}  // namespace kit
