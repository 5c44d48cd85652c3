// The catalog of faults the fault hook can show, each under the name the fault table uses.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "tests/faults/fault_hook/hook_call.hpp"

namespace fault_hook {

enum class Stage {
    instead_of_stand_in,  // the stand-in does not run at all
    after_stand_in,       // the stand-in has run; its output and exit code are in the call
};

// What the faults that fill the home leave there, for the tests that look at the home's copies.
inline constexpr int kDeepChainDepth = 5000;  // folders "d/d/..." below the home
inline constexpr const char* kSparseFileName = "sparse";
inline constexpr std::uint64_t kSparseFileSize = std::uint64_t{2} << 30;
inline constexpr std::string_view kSparseFileHead = "the first bytes of a sparse file";
inline constexpr std::string_view kSparseFileTail = "its last bytes";
inline constexpr const char* kFifoName = "fifo";
inline constexpr const char* kSocketName = "socket";
// What idle-raw-output writes, bytes a report escapes: a backslash, bytes that are not UTF-8,
// a NUL, a carriage return.
inline constexpr std::string_view kRawStdout{"raw \\n stays \xFF\xFE, \0 too\r\n", 24};
inline constexpr std::string_view kRawStderr{"\x1b[31m\\x1b \xC3 \0", 13};
// Entries below the home's folder "many", in folders of a thousand: a home whose copy takes
// seconds.
inline constexpr int kManyEntries = 400000;

// One step of a fault: what it does to one subcommand. A fault may have steps for several
// subcommands; subcommands without a step of the fault behave exactly like the stand-in.
struct FaultStep {
    std::string_view fault;
    std::string_view command;
    Stage stage;
    void (*apply)(HookCall&);
};

// The steps of `faults`: one fault name, or several joined by commas, applied in that order (so a
// test can show which of two broken things a case notices first). None for the empty text.
// Throws for a name the catalog does not know, so that a misspelt fault can never pass as a
// correct hook.
std::vector<const FaultStep*> steps_of(std::string_view faults);

}  // namespace fault_hook
