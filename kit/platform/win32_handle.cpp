#include "kit/platform/win32_handle.hpp"

namespace kit {

void Win32Handle::reset() {
    if (handle_ != nullptr) {
        CloseHandle(handle_);
        handle_ = nullptr;
    }
}

}  // namespace kit
