// Owns one Win32 kernel handle and closes it.
#pragma once

#include <utility>

#include "kit/platform/win32_api.hpp"

namespace kit {

class Win32Handle {
  public:
    Win32Handle() = default;
    // Both "no handle" values (nullptr and INVALID_HANDLE_VALUE) make an empty owner.
    explicit Win32Handle(HANDLE handle)
        : handle_(handle == INVALID_HANDLE_VALUE ? nullptr : handle) {}
    Win32Handle(Win32Handle&& other) noexcept : handle_(std::exchange(other.handle_, nullptr)) {}
    Win32Handle& operator=(Win32Handle&& other) noexcept {
        if (this != &other) {
            reset();
            handle_ = std::exchange(other.handle_, nullptr);
        }
        return *this;
    }
    Win32Handle(const Win32Handle&) = delete;
    Win32Handle& operator=(const Win32Handle&) = delete;
    ~Win32Handle() { reset(); }

    HANDLE get() const { return handle_; }
    explicit operator bool() const { return handle_ != nullptr; }
    void reset();

  private:
    HANDLE handle_ = nullptr;
};

}  // namespace kit
