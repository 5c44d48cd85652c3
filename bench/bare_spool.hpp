// The floor of the spool seed: the same open, schema, insert and close through the SQLite C API
// with no checks beyond the return codes.
#pragma once

#include <filesystem>
#include <string>

namespace bench {

// Seeds perch/spool.db with the one pending message; returns SQLite's error text, or empty.
std::string bare_seed_spool(const std::filesystem::path& perch);

}  // namespace bench
