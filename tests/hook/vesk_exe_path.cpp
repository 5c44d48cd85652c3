// The kit's fixtures and runs use the vesk that this build made.
#include "kit/core/hook_exe_path.hpp"

namespace kit {

const std::filesystem::path& hook_exe_path() {
    static const std::filesystem::path path(VESK_PATH);
    return path;
}

}  // namespace kit
