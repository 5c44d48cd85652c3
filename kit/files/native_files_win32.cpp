// Win32 file calls on extended-length paths, so that a deep sandbox under a long temporary folder
// works like any other. The C runtime's directory functions under std::filesystem stop at 260
// characters, so listing and removal use the Win32 calls directly.
#include "kit/platform/win32_api.hpp"
// After the Win32 API, whose types it uses.
#include <winioctl.h>

#include <algorithm>
#include <cstring>
#include <string_view>
#include <utility>
#include <vector>

#include "kit/files/file_kind_error.hpp"
#include "kit/files/native_files.hpp"
#include "kit/platform/utf16_win32.hpp"
#include "kit/platform/win32_error.hpp"
#include "kit/platform/win32_handle.hpp"

namespace kit {
namespace fs = std::filesystem;
namespace {

std::error_code last_error() {
    return last_win32_error();
}

bool is_separator(wchar_t c) {
    return c == L'\\' || c == L'/';
}

bool is_dot_or_dot_dot(const wchar_t* name) {
    return std::wcscmp(name, L".") == 0 || std::wcscmp(name, L"..") == 0;
}

// Any reparse point counts as a link: the tag does not always say (Wine reports none for its
// symbolic links), and a link taken for a directory would be listed and removed through.
EntryKind kind_of(DWORD attributes) {
    if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
        return EntryKind::link;
    }
    return (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 ? EntryKind::directory : EntryKind::file;
}

// A read-only entry refuses deletion; the sandbox is ours to remove, so the flag goes first.
template <typename Remove>
std::error_code remove_with(const std::wstring& path, DWORD attributes, Remove remove) {
    if (remove(path.c_str())) {
        return {};
    }
    const DWORD error = GetLastError();
    if (error == ERROR_ACCESS_DENIED && (attributes & FILE_ATTRIBUTE_READONLY) != 0 &&
        SetFileAttributesW(path.c_str(), attributes & ~DWORD{FILE_ATTRIBUTE_READONLY}) &&
        remove(path.c_str())) {
        return {};
    }
    return win32_error(error);
}

class OwnedHandle {
  public:
    explicit OwnedHandle(HANDLE handle) : handle_(handle) {}
    ~OwnedHandle() {
        if (handle_ != INVALID_HANDLE_VALUE) {
            CloseHandle(handle_);
        }
    }
    OwnedHandle(const OwnedHandle&) = delete;
    OwnedHandle& operator=(const OwnedHandle&) = delete;
    HANDLE get() const { return handle_; }
    std::error_code close_now() {
        const HANDLE handle = std::exchange(handle_, INVALID_HANDLE_VALUE);
        return CloseHandle(handle) ? std::error_code() : last_error();
    }

  private:
    HANDLE handle_;
};

// Opens a regular file. CreateFileW never waits: a file that another process holds open without
// sharing fails at once with ERROR_SHARING_VIOLATION, whose text says so. The handle is not
// inheritable (no security attributes), so no child of this process gets it.
std::error_code open_regular(const std::wstring& path, DWORD access, DWORD disposition,
                             HANDLE& handle) {
    const DWORD attributes = GetFileAttributesW(path.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        return not_regular_file_error(NotRegularFile::directory);
    }
    handle =
        CreateFileW(path.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                    nullptr, disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        return last_error();
    }
    if (GetFileType(handle) != FILE_TYPE_DISK) {
        CloseHandle(handle);
        handle = INVALID_HANDLE_VALUE;
        return not_regular_file_error(NotRegularFile::other);
    }
    return {};
}

}  // namespace

std::error_code read_regular_file(const fs::path& path, std::string& bytes) {
    HANDLE handle = INVALID_HANDLE_VALUE;
    if (const std::error_code error =
            open_regular(long_path(path).native(), GENERIC_READ, OPEN_EXISTING, handle)) {
        return error;
    }
    const OwnedHandle file(handle);
    bytes.clear();
    char buffer[16384];
    for (;;) {
        DWORD got = 0;
        if (!ReadFile(file.get(), buffer, sizeof buffer, &got, nullptr)) {
            return last_error();
        }
        if (got == 0) {
            return {};
        }
        bytes.append(buffer, got);
    }
}

std::error_code write_regular_file(const fs::path& path, std::string_view bytes) {
    HANDLE handle = INVALID_HANDLE_VALUE;
    if (const std::error_code error =
            open_regular(long_path(path).native(), GENERIC_WRITE, CREATE_ALWAYS, handle)) {
        return error;
    }
    OwnedHandle file(handle);
    while (!bytes.empty()) {
        const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), 1u << 30));
        DWORD wrote = 0;
        if (!WriteFile(file.get(), bytes.data(), chunk, &wrote, nullptr)) {
            return last_error();
        }
        bytes.remove_prefix(wrote);
    }
    return file.close_now();
}

std::error_code regular_file_or_absent(const fs::path& path) {
    const DWORD attributes = GetFileAttributesW(long_path(path).c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        const DWORD code = GetLastError();
        return code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND ? std::error_code()
                                                                            : win32_error(code);
    }
    return (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0
               ? not_regular_file_error(NotRegularFile::directory)
               : std::error_code();
}

fs::path long_path(const fs::path& path) {
    const std::wstring& text = path.native();
    if (text.starts_with(LR"(\\?\)") || text.starts_with(LR"(\\.\)")) {
        return path;
    }
    // A UNC path ("\\server\share\..."): libstdc++ does not take "\\server" for a root, so
    // the part after the two separators is normalised on its own.
    if (text.size() > 2 && is_separator(text[0]) && is_separator(text[1])) {
        std::wstring rest = fs::path(text.substr(2)).lexically_normal().native();
        while (!rest.empty() && rest.back() == L'\\') {
            rest.pop_back();
        }
        return fs::path(LR"(\\?\UNC\)" + rest);
    }
    std::error_code error;
    const fs::path absolute = path.is_absolute() ? path : fs::absolute(path, error);
    if (error) {
        return path;
    }
    std::wstring normal = absolute.lexically_normal().native();  // backslashes, no "." or ".."
    // No trailing separator: nothing normalises an extended-length path, so "dir\" + "\*" would
    // name another path. A root ("C:\") keeps its separator.
    while (normal.size() > 3 && normal.back() == L'\\') {
        normal.pop_back();
    }
    if (normal.size() >= 2 && normal[1] == L':') {
        return fs::path(LR"(\\?\)" + normal);
    }
    return path;
}

std::optional<std::string> name_to_utf8(const fs::path& name) {
    const std::wstring& text = name.native();
    if (text.empty()) {
        return std::string();
    }
    // A text that is not empty converts to an empty one only where it is not valid UTF-16.
    std::string utf8 = narrow_utf16(text, WC_ERR_INVALID_CHARS);
    if (utf8.empty()) {
        return std::nullopt;
    }
    return utf8;
}

struct DirectoryReader::Handle {
    HANDLE find = INVALID_HANDLE_VALUE;
    WIN32_FIND_DATAW data{};
    bool buffered = false;  // `data` holds an entry not yet handed out
    bool done = false;
    ~Handle() {
        if (find != INVALID_HANDLE_VALUE) {
            FindClose(find);
        }
    }
};

DirectoryReader::DirectoryReader(const fs::path& dir, std::error_code& error, ReadFault fault)
    : handle_(std::make_unique<Handle>()), fault_(std::move(fault)) {
    error.clear();
    const std::wstring path = long_path(dir).native();
    // The search below cannot tell a missing folder from an empty one on every system.
    const DWORD attributes = GetFileAttributesW(path.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        error = last_error();
        return;
    }
    if ((attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
        error = win32_error(ERROR_DIRECTORY);
        return;
    }
    handle_->find = FindFirstFileExW((path + L"\\*").c_str(), FindExInfoBasic, &handle_->data,
                                     FindExSearchNameMatch, nullptr, FIND_FIRST_EX_LARGE_FETCH);
    if (handle_->find != INVALID_HANDLE_VALUE) {
        handle_->buffered = true;
        return;
    }
    const DWORD code = GetLastError();
    if (code == ERROR_FILE_NOT_FOUND) {
        handle_->done = true;  // nothing matched: an empty folder
        return;
    }
    error = win32_error(code);
}

DirectoryReader::~DirectoryReader() = default;

DirectoryReader::Result DirectoryReader::read(DirectoryEntry& entry, std::error_code& error) {
    Handle& handle = *handle_;
    for (;;) {
        if (!handle.buffered) {
            if (handle.done) {
                return Result::end;
            }
            if (!FindNextFileW(handle.find, &handle.data)) {
                const DWORD code = GetLastError();
                if (code == ERROR_NO_MORE_FILES) {
                    handle.done = true;
                    return Result::end;
                }
                error = win32_error(code);
                return Result::unreadable;
            }
        }
        handle.buffered = false;
        if (is_dot_or_dot_dot(handle.data.cFileName)) {
            continue;
        }
        entry.name = fs::path(std::wstring(handle.data.cFileName));
        entry.kind = kind_of(handle.data.dwFileAttributes);
        return Result::entry;
    }
}

std::optional<EntryKind> entry_kind(const fs::path& path) {
    const DWORD attributes = GetFileAttributesW(long_path(path).c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        return std::nullopt;
    }
    return kind_of(attributes);
}

std::error_code remove_file_or_link(const fs::path& path) {
    const std::wstring native = long_path(path).native();
    const DWORD attributes = GetFileAttributesW(native.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        return last_error();
    }
    // A link to a directory is itself a directory entry and goes the way directories go.
    if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        return remove_with(native, attributes, RemoveDirectoryW);
    }
    return remove_with(native, attributes, DeleteFileW);
}

std::error_code remove_empty_directory(const fs::path& path) {
    const std::wstring native = long_path(path).native();
    const DWORD attributes = GetFileAttributesW(native.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        return last_error();
    }
    return remove_with(native, attributes, RemoveDirectoryW);
}

std::error_code read_link_target(const fs::path& path, std::string& target) {
    target.clear();
    Win32Handle file(
        CreateFileW(long_path(path).c_str(), FILE_READ_ATTRIBUTES,
                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                    FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    if (!file) {
        return last_error();
    }
    std::vector<unsigned char> buffer(MAXIMUM_REPARSE_DATA_BUFFER_SIZE);
    DWORD got = 0;
    const BOOL ok = DeviceIoControl(file.get(), FSCTL_GET_REPARSE_POINT, nullptr, 0, buffer.data(),
                                    static_cast<DWORD>(buffer.size()), &got, nullptr);
    const DWORD code = GetLastError();
    file.reset();
    if (!ok) {
        return win32_error(code);
    }
    // The reparse data: a tag, then for links and junctions the offsets and lengths (in bytes) of
    // the substitute and print names inside a path buffer; links have four bytes of flags first.
    auto word_at = [&](std::size_t offset) {
        WORD value = 0;
        std::memcpy(&value, buffer.data() + offset, sizeof value);
        return value;
    };
    DWORD tag = 0;
    std::memcpy(&tag, buffer.data(), sizeof tag);
    std::size_t names;
    if (tag == IO_REPARSE_TAG_SYMLINK) {
        names = 20;
    } else if (tag == IO_REPARSE_TAG_MOUNT_POINT) {
        names = 16;
    } else {
        return win32_error(ERROR_NOT_SUPPORTED);
    }
    const WORD substitute_offset = word_at(8), substitute_length = word_at(10);
    const WORD print_offset = word_at(12), print_length = word_at(14);
    const bool use_print = print_length != 0;
    const std::size_t offset = names + (use_print ? print_offset : substitute_offset);
    const std::size_t length = use_print ? print_length : substitute_length;
    if (offset + length > got) {
        return win32_error(ERROR_INVALID_DATA);
    }
    std::wstring name(length / sizeof(wchar_t), L'\0');
    std::memcpy(name.data(), buffer.data() + offset, name.size() * sizeof(wchar_t));
    target = narrow_utf16(name);
    return {};
}

}  // namespace kit
