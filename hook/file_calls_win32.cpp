#include <windows.h>

#include <chrono>
#include <memory>
#include <string_view>
#include <thread>

#include "hook/file_calls.hpp"
#include "hook/files.hpp"
#include "hook/hook_error.hpp"
#include "hook/native_path.hpp"
#include "hook/system_error_text.hpp"
#include "hook/utf8_text.hpp"

namespace vesk {
namespace fs = std::filesystem;
namespace {

struct SearchCloser {
    void operator()(HANDLE search) const { FindClose(search); }
};
using Search = std::unique_ptr<void, SearchCloser>;

[[noreturn]] void fail_to_list(const fs::path& folder, DWORD code) {
    fail("cannot list " + quote(path_to_utf8(folder)) + ": " +
         system_error_text({static_cast<int>(code), std::system_category()}));
}

}  // namespace

File open_file(const fs::path& path, FileMode mode) {
    const wchar_t* flags = mode == FileMode::read ? L"rb" : mode == FileMode::write ? L"wb" : L"ab";
    return File(_wfopen(native_path(path).c_str(), flags));
}

std::error_code retry_while_in_use(const std::function<std::error_code()>& attempt) {
    std::error_code error = attempt();
    for (int tries = 0; tries < 200 && (error == std::errc::device_or_resource_busy ||
                                        error == std::errc::permission_denied);
         ++tries) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        error = attempt();
    }
    return error;
}

// Win32's own listing: the C runtime's, under std::filesystem, stops at 260 characters.
std::vector<FolderEntry> list_folder(const fs::path& folder) {
    const std::wstring pattern = (native_path(folder) / L"*").native();
    WIN32_FIND_DATAW found;
    const HANDLE first = FindFirstFileExW(pattern.c_str(), FindExInfoBasic, &found,
                                          FindExSearchNameMatch, nullptr, 0);
    if (first == INVALID_HANDLE_VALUE) {
        fail_to_list(folder, GetLastError());
    }
    const Search search(first);
    std::vector<FolderEntry> entries;
    do {
        const std::wstring_view name(found.cFileName);
        if (name != L"." && name != L"..") {
            try {
                entries.push_back({path_to_utf8(fs::path(std::wstring(name))),
                                   (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0});
            } catch (const std::exception&) {
                // A name without a UTF-8 form is none that vesk made or looks for.
            }
        }
    } while (FindNextFileW(search.get(), &found));
    if (const DWORD last = GetLastError(); last != ERROR_NO_MORE_FILES) {
        fail_to_list(folder, last);
    }
    return entries;
}

}  // namespace vesk
