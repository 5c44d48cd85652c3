// The floor of the spool seed: the same open, schema, insert and close through the SQLite C API
// with no checks beyond the return codes.
#pragma once

#include <filesystem>
#include <string>

namespace bench {

// Whether the seeding connection waits for the disk, as SQLite does by default, or skips the
// syncs (`PRAGMA synchronous = OFF`), which a spool thrown away with its sandbox can afford.
enum class SeedSync { sqlite_default, off };

// Seeds perch/spool.db with the one pending message; returns SQLite's error text, or empty.
std::string bare_seed_spool(const std::filesystem::path& perch,
                            SeedSync sync = SeedSync::sqlite_default);

}  // namespace bench
