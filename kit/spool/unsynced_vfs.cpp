#include "kit/spool/unsynced_vfs.hpp"

#include <sqlite3.h>

#include <cstddef>

namespace kit {
namespace {

// SQLite has no run-time setting that skips syncs without a pragma, so this wraps its default
// file layer by hand: each file is the default layer's own, followed in the same allocation by a
// copy of its methods whose sync does nothing.
struct UnsyncedVfs {
    sqlite3_vfs vfs;    // first, so that SQLite's pointer to it is a pointer to the whole
    sqlite3_vfs* real;  // the default file layer
};

constexpr const char* kName = "hook_chain-unsynced";

int skip_sync(sqlite3_file*, int) {
    return SQLITE_OK;
}

// Where the copy of the methods sits behind the default layer's file.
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

// Registered once for the whole process and never changed afterwards: SQLite keeps the pointer.
UnsyncedVfs* register_unsynced_vfs() {
    sqlite3_vfs* real = sqlite3_vfs_find(nullptr);
    if (real == nullptr) {
        return nullptr;
    }
    static UnsyncedVfs unsynced{*real, real};
    // Every other member stays the default layer's, its own data included: some of its functions
    // read that data through the pointer they are given.
    unsynced.vfs.szOsFile = static_cast<int>(methods_offset(*real) + sizeof(sqlite3_io_methods));
    unsynced.vfs.zName = kName;
    unsynced.vfs.pNext = nullptr;
    unsynced.vfs.xOpen = open_unsynced;
    if (sqlite3_vfs_register(&unsynced.vfs, 0) != SQLITE_OK) {
        return nullptr;
    }
    return &unsynced;
}

}  // namespace

const char* unsynced_vfs_name() {
    static UnsyncedVfs* const vfs = register_unsynced_vfs();
    return vfs != nullptr ? kName : nullptr;
}

}  // namespace kit
