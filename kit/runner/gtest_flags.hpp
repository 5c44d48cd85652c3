// The GoogleTest flags this program supports, checked before GoogleTest reads the command line.
//
// GoogleTest answers a flag with its prefix that it does not know by printing its whole help and
// running nothing, with status 0, and it offers no way to ask which flags it knows. So this
// program does not guess GoogleTest's table: it accepts the flags below, which its --help
// documents and which it was written and tested against (GoogleTest 1.12, the minimum the build
// requires; a self-test checks that the linked GoogleTest still lists each of them), and refuses
// every other argument in one line with status 101 before GoogleTest sees it.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kit {

enum class GTestFlagKind { kSwitch, kWholeNumber, kText };

struct SupportedGTestFlag {
    std::string_view name;   // after "--gtest_"
    GTestFlagKind kind;      // a switch may stand alone or take a value, as GoogleTest reads it
    std::string_view usage;  // as --help shows it, "--gtest_" and all
    std::string_view help;   // what it does; '\n' starts a continuation line
};

// In the order --help lists them.
std::span<const SupportedGTestFlag> supported_gtest_flags();

// For the first of `args` (what is left after this program's own options) that is not a
// supported GoogleTest flag with a valid value, one line that says why; nothing when all are.
std::optional<std::string> refused_argument(const std::vector<std::string>& args);

}  // namespace kit
