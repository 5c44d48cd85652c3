#include "kit/spool/unsynced_vfs.hpp"

#include <sqlite3.h>

#include <cstddef>
#include <cstring>
#include <string_view>

namespace kit {
namespace {

// SQLite has no run-time setting that skips syncs without a pragma, so this wraps its own file
// layer by hand: each file is that layer's own, followed in the same allocation by a copy of its
// methods whose sync does nothing.
struct UnsyncedVfs {
    sqlite3_vfs vfs;    // first, so that SQLite's pointer to it is a pointer to the whole
    sqlite3_vfs* real;  // SQLite's own layer, kRealName
};

constexpr const char* kName = "hook_chain-unsynced";

#ifdef _WIN32
// SQLite's Windows layer for "\\?\" paths of any length the system takes: the default one
// ("win32") takes 1040 bytes, this one 65534. The two differ in nothing else.
constexpr const char* kRealName = "win32-longpath";
#else
constexpr const char* kRealName = nullptr;  // the default layer
#endif

// The journal's suffix, the longest that SQLite adds to a database's name.
constexpr std::size_t kJournalSuffix = std::string_view("-journal").size();

int skip_sync(sqlite3_file*, int) {
    return SQLITE_OK;
}

// Where the copy of the methods sits behind the real layer's file.
std::size_t methods_offset(const sqlite3_vfs& real) {
    constexpr std::size_t align = alignof(sqlite3_io_methods);
    return (static_cast<std::size_t>(real.szOsFile) + align - 1) / align * align;
}

int open_unsynced(sqlite3_vfs* vfs, const char* name, sqlite3_file* file, int flags,
                  int* out_flags) {
    sqlite3_vfs* real = reinterpret_cast<UnsyncedVfs*>(vfs)->real;
    const int rc = real->xOpen(real, name, file, flags, out_flags);
    if (file->pMethods != nullptr) {
        auto* methods = reinterpret_cast<sqlite3_io_methods*>(reinterpret_cast<std::byte*>(file) +
                                                              methods_offset(*real));
        *methods = *file->pMethods;
        methods->xSync = skip_sync;
        file->pMethods = methods;
    }
    return rc;
}

// A name through a held folder is the file's full name already.
int full_pathname(sqlite3_vfs* vfs, const char* name, int size, char* out) {
    const std::string_view text(name);
    if (text.starts_with(kHeldFolderPrefix)) {
        if (text.size() >= static_cast<std::size_t>(size)) {
            return SQLITE_CANTOPEN;
        }
        std::memcpy(out, name, text.size() + 1);
        return SQLITE_OK;
    }
    sqlite3_vfs* real = reinterpret_cast<UnsyncedVfs*>(vfs)->real;
    return real->xFullPathname(real, name, size, out);
}

// Registered once for the whole process and never changed afterwards: SQLite keeps the pointer.
UnsyncedVfs* register_unsynced_vfs() {
    sqlite3_vfs* real = sqlite3_vfs_find(kRealName);
    if (real == nullptr) {
        return nullptr;
    }
    static UnsyncedVfs unsynced{*real, real};
    // Every other member stays SQLite's layer's, its own data included: some of its functions
    // read that data through the pointer they are given.
    unsynced.vfs.szOsFile = static_cast<int>(methods_offset(*real) + sizeof(sqlite3_io_methods));
    unsynced.vfs.zName = kName;
    unsynced.vfs.pNext = nullptr;
    unsynced.vfs.xOpen = open_unsynced;
    unsynced.vfs.xFullPathname = full_pathname;
    if (sqlite3_vfs_register(&unsynced.vfs, 0) != SQLITE_OK) {
        return nullptr;
    }
    return &unsynced;
}

const UnsyncedVfs* unsynced_vfs() {
    static UnsyncedVfs* const vfs = register_unsynced_vfs();
    return vfs;
}

}  // namespace

const char* unsynced_vfs_name() {
    return unsynced_vfs() != nullptr ? kName : nullptr;
}

std::size_t longest_database_name() {
    const UnsyncedVfs* vfs = unsynced_vfs();
    return vfs != nullptr ? static_cast<std::size_t>(vfs->vfs.mxPathname) - kJournalSuffix : 0;
}

}  // namespace kit
