#include "hook/files.hpp"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <random>
#include <system_error>

#include "hook/file_calls.hpp"
#include "hook/hook_error.hpp"
#include "hook/native_path.hpp"
#include "hook/system_error_text.hpp"
#include "hook/utf8_text.hpp"

// Kept apart from the check program's file layer on purpose: the stand-in shares no code with the
// program that judges it.
namespace vesk {
namespace fs = std::filesystem;
namespace {

// The C library's reason for the failed call before, which not every failure sets.
std::string last_error_text() {
    return errno != 0 ? system_error_text({errno, std::generic_category()})
                      : std::string("I/O error");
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

}  // namespace

std::string read_whole_file(const fs::path& path) {
    errno = 0;
    const File file = open_file(path, FileMode::read);
    if (!file) {
        fail_on("open", path, last_error_text());
    }
    std::string bytes;
    char buffer[16384];
    std::size_t got = 0;
    while ((got = std::fread(buffer, 1, sizeof buffer, file.get())) > 0) {
        bytes.append(buffer, got);
    }
    if (std::ferror(file.get())) {
        fail_on("read", path, last_error_text());
    }
    return bytes;
}

void replace_file_atomically(const fs::path& path, std::string_view bytes) {
    TemporaryFile temporary(temporary_path_beside(path));
    errno = 0;
    File file = open_file(temporary.path(), FileMode::write);
    if (!file) {
        fail_on("create", temporary.path(), last_error_text());
    }
    if (!bytes.empty() && std::fwrite(bytes.data(), 1, bytes.size(), file.get()) != bytes.size()) {
        fail_on("write", temporary.path(), last_error_text());
    }
    if (std::fclose(file.release()) != 0) {
        fail_on("write", temporary.path(), last_error_text());
    }
    // No sync: a rename is whole or not done after any kill, which is all a reader needs.
    const fs::path from = native_path(temporary.path());
    const fs::path to = native_path(path);
    const std::error_code error = retry_while_in_use([&] {
        std::error_code e;
        fs::rename(from, to, e);
        return e;
    });
    if (error) {
        fail_on("replace", path, system_error_text(error));
    }
    temporary.release();
}

void create_marker(const fs::path& path) {
    // Append mode creates the file without truncating one that a concurrent hook just made.
    File file;
    const std::error_code refused = retry_while_in_use([&] {
        errno = 0;
        file = open_file(path, FileMode::append);
        return std::error_code(file ? 0 : errno, std::generic_category());
    });
    if (!file || std::fclose(file.release()) != 0) {
        fail_on("create", path, refused ? system_error_text(refused) : last_error_text());
    }
}

void remove_marker(const fs::path& path) {
    const fs::path target = native_path(path);
    const std::error_code error = retry_while_in_use([&] {
        std::error_code e;
        fs::remove(target, e);
        return e;
    });
    if (error) {
        fail_on("remove", path, system_error_text(error));
    }
}

bool is_folder(const fs::path& path) {
    std::error_code error;
    return fs::is_directory(native_path(path), error);
}

bool file_exists(const fs::path& path) {
    std::error_code error;
    const bool exists = fs::exists(native_path(path), error);
    if (error) {
        fail_on("look for", path, system_error_text(error));
    }
    return exists;
}

void remove_leftover_temporaries(const fs::path& path) {
    const std::string prefix = path_to_utf8(path.filename()) + ".";
    std::vector<FolderEntry> entries;
    try {
        entries = list_folder(path.parent_path());
    } catch (const HookError&) {
        return;  // only litter is left, and the next writer tries again
    }
    for (const FolderEntry& entry : entries) {
        if (!entry.is_folder && entry.name.size() == prefix.size() + 20 &&
            entry.name.starts_with(prefix) && entry.name.ends_with(".tmp")) {
            std::error_code ignored;
            fs::remove(native_path(path.parent_path() / utf8_to_path(entry.name)), ignored);
        }
    }
}

}  // namespace vesk
