// The kit's self-tests run against a test child in place of a hook executable.
#include "kit/core/hook_exe_path.hpp"

namespace kit {

const std::filesystem::path& hook_exe_path() {
    static const std::filesystem::path path(TEST_CHILD_PATH);
    return path;
}

}  // namespace kit
