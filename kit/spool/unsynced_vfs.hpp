// The SQLite file layer the kit's spool connections use: the platform's default one, except that
// it never asks the disk to sync.
//
// A seeded spool lives in a home that is thrown away when its case ends and that the hook reads
// through the same page cache, so waiting for the disk buys nothing; with a rollback journal,
// SQLite's default, each seeding statement would otherwise wait for four syncs. Every database
// setting (journal mode, page size, synchronous, ...) stays the library's default, and the file
// is byte for byte what the default file layer writes.
#pragma once

namespace kit {

// The name to open a connection with (the last argument of sqlite3_open_v2), or null when the
// file layer could not be registered with SQLite.
const char* unsynced_vfs_name();

}  // namespace kit
