// Seams for the self-tests: points where vesk dies or fails at an exact moment, and settings
// that stand in for conditions a test cannot make (a network drive, a smaller length limit).
// Only the test build (target vesk_faults) has them; in vesk itself they compile to nothing.
//
// VESK_FAULT_POINT=kill:<name>   the process ends at once at that point, as if it were killed
// VESK_FAULT_POINT=fail:<name>   the step at that point fails with a HookError
// VESK_TEST_<NAME>=<value>       test_setting("<NAME>") returns the value
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace vesk {

#ifdef VESK_FAULT_POINTS
void fault_point(std::string_view name);
std::optional<std::string> test_setting(std::string_view name);
// Ends the process at once, with nothing flushed or unwound, as a kill does
// (test_seams_posix.cpp, test_seams_win32.cpp).
[[noreturn]] void end_as_if_killed();
#else
inline void fault_point(std::string_view) {}
inline std::optional<std::string> test_setting(std::string_view) {
    return std::nullopt;
}
#endif

}  // namespace vesk
