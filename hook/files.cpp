#include "hook/files.hpp"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <memory>
#include <random>
#include <system_error>

#include "hook/hook_error.hpp"
#include "hook/native_path.hpp"
#include "hook/utf8_text.hpp"

#ifdef _WIN32
#include <windows.h>

#include <chrono>
#include <thread>
#endif

namespace vesk {
namespace fs = std::filesystem;
namespace {

struct FileCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

enum class Mode { read, write, append };

File open_file(const fs::path& path, Mode mode) {
#ifdef _WIN32
    const wchar_t* flags = mode == Mode::read ? L"rb" : mode == Mode::write ? L"wb" : L"ab";
    return File(_wfopen(native_path(path).c_str(), flags));
#else
    const char* flags = mode == Mode::read ? "rb" : mode == Mode::write ? "wb" : "ab";
    return File(std::fopen(path.c_str(), flags));
#endif
}

std::string last_error_text() {
    return errno != 0 ? std::generic_category().message(errno) : std::string("I/O error");
}

[[noreturn]] void fail_on(const std::string& action, const fs::path& path,
                          const std::string& reason) {
    fail("cannot " + action + " " + quote(path_to_utf8(path)) + ": " + reason);
}

// A temporary file that is removed again unless it was renamed into place.
class TemporaryFile {
  public:
    explicit TemporaryFile(fs::path path) : path_(std::move(path)) {}
    TemporaryFile(const TemporaryFile&) = delete;
    TemporaryFile& operator=(const TemporaryFile&) = delete;
    ~TemporaryFile() {
        if (!path_.empty()) {
            std::error_code ignored;
            fs::remove(native_path(path_), ignored);
        }
    }
    const fs::path& path() const { return path_; }
    void release() { path_.clear(); }

  private:
    fs::path path_;
};

// A name no other writer picks: hooks of several sessions may replace the same file at once.
fs::path temporary_path_beside(const fs::path& path) {
    std::random_device source;
    const std::uint64_t token = (std::uint64_t{source()} << 32) ^ source();
    char suffix[32];
    std::snprintf(suffix, sizeof suffix, ".%016llx.tmp", static_cast<unsigned long long>(token));
    fs::path temporary = path;
    temporary += suffix;
    return temporary;
}

#ifdef _WIN32
// Windows refuses to remove or replace a file while another process has it open, as a concurrent
// hook does for a moment while it reads the session cache or creates a marker, and to open a file
// while another process is removing it. Such a refusal is retried for up to a second before it
// counts.
template <typename Operation>
void retry_while_in_use(std::error_code& error, Operation operation) {
    for (int attempt = 0; attempt < 200 && (error == std::errc::device_or_resource_busy ||
                                            error == std::errc::permission_denied);
         ++attempt) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        error.clear();
        operation(error);
    }
}
#endif

}  // namespace

std::optional<std::string> read_whole_file(const fs::path& path) {
    const File file = open_file(path, Mode::read);
    if (!file) {
        return std::nullopt;
    }
    std::string bytes;
    char buffer[16384];
    std::size_t got = 0;
    while ((got = std::fread(buffer, 1, sizeof buffer, file.get())) > 0) {
        bytes.append(buffer, got);
    }
    if (std::ferror(file.get())) {
        return std::nullopt;
    }
    return bytes;
}

void replace_file_atomically(const fs::path& path, std::string_view bytes) {
    TemporaryFile temporary(temporary_path_beside(path));
    errno = 0;
    File file = open_file(temporary.path(), Mode::write);
    if (!file) {
        fail_on("create", temporary.path(), last_error_text());
    }
    if (!bytes.empty() && std::fwrite(bytes.data(), 1, bytes.size(), file.get()) != bytes.size()) {
        fail_on("write", temporary.path(), last_error_text());
    }
    if (std::fclose(file.release()) != 0) {
        fail_on("write", temporary.path(), last_error_text());
    }
    std::error_code error;
    const fs::path from = native_path(temporary.path());
    const fs::path to = native_path(path);
    fs::rename(from, to, error);
#ifdef _WIN32
    retry_while_in_use(error, [&](std::error_code& e) { fs::rename(from, to, e); });
#endif
    if (error) {
        fail_on("replace", path, error.message());
    }
    temporary.release();
}

void create_marker(const fs::path& path) {
    errno = 0;
    // Append mode creates the file without truncating one that a concurrent hook just made.
    File file = open_file(path, Mode::append);
#ifdef _WIN32
    std::error_code refused(file ? 0 : errno, std::generic_category());
    retry_while_in_use(refused, [&](std::error_code& e) {
        errno = 0;
        file = open_file(path, Mode::append);
        e.assign(file ? 0 : errno, std::generic_category());
    });
#endif
    if (!file || std::fclose(file.release()) != 0) {
        fail_on("create", path, last_error_text());
    }
}

void remove_marker(const fs::path& path) {
    const fs::path target = native_path(path);
    std::error_code error;
    fs::remove(target, error);
#ifdef _WIN32
    retry_while_in_use(error, [&](std::error_code& e) { fs::remove(target, e); });
#endif
    if (error) {
        fail_on("remove", path, error.message());
    }
}

namespace {

void add_entry(std::vector<FolderEntry>& entries, const fs::path& name, bool is_folder) {
    try {
        entries.push_back({path_to_utf8(name), is_folder});
    } catch (const std::exception&) {
        // A name without a UTF-8 form is none that vesk made or looks for.
    }
}

}  // namespace

#ifdef _WIN32

// Win32's own listing: the C runtime's, under std::filesystem, stops at 260 characters.
std::vector<FolderEntry> list_folder(const fs::path& folder, std::error_code& error) {
    std::vector<FolderEntry> entries;
    const std::wstring pattern = (native_path(folder) / L"*").native();
    WIN32_FIND_DATAW found;
    const HANDLE search = FindFirstFileExW(pattern.c_str(), FindExInfoBasic, &found,
                                           FindExSearchNameMatch, nullptr, 0);
    if (search == INVALID_HANDLE_VALUE) {
        error.assign(static_cast<int>(GetLastError()), std::system_category());
        return entries;
    }
    do {
        const std::wstring_view name(found.cFileName);
        if (name != L"." && name != L"..") {
            add_entry(entries, fs::path(std::wstring(name)),
                      (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0);
        }
    } while (FindNextFileW(search, &found));
    const DWORD last = GetLastError();
    FindClose(search);
    if (last != ERROR_NO_MORE_FILES) {
        error.assign(static_cast<int>(last), std::system_category());
    }
    return entries;
}

#else

std::vector<FolderEntry> list_folder(const fs::path& folder, std::error_code& error) {
    std::vector<FolderEntry> entries;
    fs::directory_iterator listing(folder, error);
    for (; !error && listing != fs::directory_iterator(); listing.increment(error)) {
        std::error_code ignored;
        add_entry(entries, listing->path().filename(), listing->is_directory(ignored));
    }
    return entries;
}

#endif

bool is_folder(const fs::path& path) {
    std::error_code error;
    return fs::is_directory(native_path(path), error);
}

std::optional<bool> file_exists(const fs::path& path, std::string& problem) {
    std::error_code error;
    const bool exists = fs::exists(native_path(path), error);
    if (error) {
        problem = error.message();
        return std::nullopt;
    }
    return exists;
}

void remove_leftover_temporaries(const fs::path& path) {
    const std::string prefix = path_to_utf8(path.filename()) + ".";
    std::error_code error;
    for (const FolderEntry& entry : list_folder(path.parent_path(), error)) {
        if (!entry.is_folder && entry.name.size() == prefix.size() + 20 &&
            entry.name.starts_with(prefix) && entry.name.ends_with(".tmp")) {
            std::error_code ignored;
            fs::remove(native_path(path.parent_path() / utf8_to_path(entry.name)), ignored);
        }
    }
}

}  // namespace vesk
