// The SQLite file layer the kit's spool connections use: the platform's own one, except that it
// never asks the disk to sync and that it opens a name of spool_file_name.hpp as it stands.
//
// A seeded spool lives in a home that is thrown away when its case ends and that the hook reads
// through the same page cache, so waiting for the disk buys nothing; with a rollback journal,
// SQLite's default, each seeding statement would otherwise wait for four syncs. Every database
// setting (journal mode, page size, synchronous, ...) stays the library's default, and the file
// is byte for byte what the default file layer writes.
#pragma once

#include <cstddef>
#include <string_view>

namespace kit {

// The name to open a connection with (the last argument of sqlite3_open_v2), or null when the
// file layer could not be registered with SQLite.
const char* unsynced_vfs_name();

// The longest name of a database file that the layer opens: SQLite refuses one whose journal's
// name ("-journal" added) would not fit in the layer's limit, 512 bytes on POSIX. Zero when the
// layer could not be registered.
std::size_t longest_database_name();

// A name that reaches a file through a folder this process holds open (POSIX). The layer takes
// it as the file's full name: resolving the link would give back a path too long to open.
inline constexpr std::string_view kHeldFolderPrefix = "/proc/self/fd/";

}  // namespace kit
