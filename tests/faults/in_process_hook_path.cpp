// The hook executable of test programs that run the cases in their own process.
#include "kit/core/hook_exe_path.hpp"

namespace kit {

const std::filesystem::path& hook_exe_path() {
    static const std::filesystem::path path(IN_PROCESS_HOOK_PATH);
    return path;
}

}  // namespace kit
