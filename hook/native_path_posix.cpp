#include <fcntl.h>
#include <sqlite3.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string_view>
#include <system_error>

#include "hook/hook_error.hpp"
#include "hook/native_path.hpp"
#include "hook/system_error_text.hpp"
#include "hook/utf8_text.hpp"

namespace vesk {
namespace {

constexpr const char* kVfsName = "vesk-long-path";
// A name that reaches a file through a folder this process holds open.
constexpr std::string_view kHeldFolder = "/proc/self/fd/";
// The longest suffix SQLite adds to a database's name, that of its journal.
constexpr std::size_t kJournalSuffix = std::string_view("-journal").size();

// SQLite's own layer, except for a name through a held folder: that is the file's full name
// already, and resolving its link would give back the path too long to open.
struct LongPathVfs {
    sqlite3_vfs vfs;  // first: SQLite's pointer to it is a pointer to the whole
    sqlite3_vfs* own;
};

int full_pathname(sqlite3_vfs* vfs, const char* name, int size, char* out) {
    const std::string_view text(name);
    if (!text.starts_with(kHeldFolder)) {
        sqlite3_vfs* own = reinterpret_cast<LongPathVfs*>(vfs)->own;
        return own->xFullPathname(own, name, size, out);
    }
    if (text.size() >= static_cast<std::size_t>(size)) {
        return SQLITE_CANTOPEN;
    }
    std::memcpy(out, name, text.size() + 1);
    return SQLITE_OK;
}

// Registered once and never changed: SQLite keeps the pointer.
const LongPathVfs* long_path_vfs() {
    static const LongPathVfs* const registered = []() -> const LongPathVfs* {
        sqlite3_vfs* own = sqlite3_vfs_find(nullptr);
        if (own == nullptr) {
            return nullptr;
        }
        static LongPathVfs layer{*own, own};
        layer.vfs.zName = kVfsName;
        layer.vfs.pNext = nullptr;
        layer.vfs.xFullPathname = full_pathname;
        return sqlite3_vfs_register(&layer.vfs, 0) == SQLITE_OK ? &layer : nullptr;
    }();
    return registered;
}

std::size_t longest_name() {
    const LongPathVfs* layer = long_path_vfs();
    return static_cast<std::size_t>(layer != nullptr ? layer->vfs.mxPathname : 512) -
           kJournalSuffix;
}

}  // namespace

std::filesystem::path native_path(const std::filesystem::path& path) {
    return path;
}

const char* native_path_vfs() {
    return long_path_vfs() != nullptr ? kVfsName : nullptr;
}

DatabaseName::DatabaseName(const std::filesystem::path& file) : file_(file) {
    if (file.native().size() <= longest_name()) {
        text_ = file.native();
        return;
    }
    std::error_code unresolved;
    std::filesystem::path resolved = std::filesystem::weakly_canonical(file, unresolved);
    if (unresolved) {
        resolved = file;
    }
    const std::filesystem::path folder = resolved.parent_path();
    folder_ = ::open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (folder_ < 0) {
        fail("cannot open the folder of the spool " + quote(path_to_utf8(file)) + ": " +
             system_error_text(std::error_code(errno, std::generic_category())));
    }
    text_ = std::string(kHeldFolder) + std::to_string(folder_) + "/" + resolved.filename().native();
}

DatabaseName::~DatabaseName() {
    if (folder_ >= 0) {
        ::close(folder_);
    }
}

std::string DatabaseName::length_cause() const {
    const std::size_t length = file_.native().size();
    if (length <= longest_name() || ::access(std::string(kHeldFolder).c_str(), X_OK) == 0) {
        return {};
    }
    return "its path is " + std::to_string(length) + " bytes, more than the " +
           std::to_string(longest_name()) + " that SQLite's file layer takes, and " +
           std::string(kHeldFolder) + ", through which a longer one is opened, cannot be used";
}

}  // namespace vesk
