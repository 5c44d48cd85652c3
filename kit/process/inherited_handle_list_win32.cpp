#include "kit/process/inherited_handle_list_win32.hpp"

#include "kit/platform/win32_error.hpp"

namespace kit::win32 {

InheritedHandleList::~InheritedHandleList() {
    if (initialized_) {
        DeleteProcThreadAttributeList(get());
    }
}

std::error_code InheritedHandleList::init(HANDLE input, HANDLE output, HANDLE error) {
    handles_ = {input, output, error};
    SIZE_T size = 0;
    InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
    storage_.resize(size);
    if (!InitializeProcThreadAttributeList(get(), 1, 0, &size)) {
        return last_win32_error();
    }
    initialized_ = true;
    // The list keeps a pointer to handles_, which lives as long as this object.
    if (!UpdateProcThreadAttribute(get(), 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, handles_.data(),
                                   handles_.size() * sizeof(HANDLE), nullptr, nullptr)) {
        return last_win32_error();
    }
    return {};
}

}  // namespace kit::win32
