// A PROC_THREAD_ATTRIBUTE_HANDLE_LIST naming exactly a child's three standard handles. With it,
// CreateProcessW hands the child those handles and no other inheritable handle of this process,
// such as the pipe ends of a run on another thread.
#pragma once

#include <array>
#include <cstddef>
#include <system_error>
#include <vector>

#include "kit/platform/win32_api.hpp"

namespace kit::win32 {

class InheritedHandleList {
  public:
    InheritedHandleList() = default;
    InheritedHandleList(const InheritedHandleList&) = delete;
    InheritedHandleList& operator=(const InheritedHandleList&) = delete;
    ~InheritedHandleList();

    std::error_code init(HANDLE input, HANDLE output, HANDLE error);

    LPPROC_THREAD_ATTRIBUTE_LIST get() {
        return reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(storage_.data());
    }

  private:
    std::array<HANDLE, 3> handles_{};
    std::vector<std::byte> storage_;
    bool initialized_ = false;
};

}  // namespace kit::win32
