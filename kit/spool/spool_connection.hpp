// The agent's spool database, as the cases seed and inspect it.
#pragma once

#include <cstdint>
#include <filesystem>
#include <source_location>
#include <string_view>
#include <utility>

#include "kit/spool/spool_file_name.hpp"

struct sqlite3;

namespace kit {

// The four statements the kit runs, byte for byte. The schema stands again in the stand-in hook
// (hook/spool.hpp) on purpose: the check program shares no code with a hook it judges, so a
// fault in one copy is caught by the other instead of agreeing with itself.
inline constexpr std::string_view kSpoolSchemaSql =
    "CREATE TABLE IF NOT EXISTS messages (\n"
    "            id INTEGER PRIMARY KEY AUTOINCREMENT,\n"
    "            from_id TEXT NOT NULL,\n"
    "            body TEXT NOT NULL,\n"
    "            created_at INTEGER NOT NULL,\n"
    "            ttl_seconds INTEGER NOT NULL DEFAULT 0,\n"
    "            delivered INTEGER NOT NULL DEFAULT 0\n"
    "        )";
inline constexpr std::string_view kSpoolInsertSql =
    "INSERT INTO messages (from_id, body, created_at, ttl_seconds) VALUES (?1, ?2, ?3, ?4)";
inline constexpr std::string_view kSpoolCountDeliveredSql =
    "SELECT COUNT(*) FROM messages WHERE delivered = 1";
inline constexpr std::string_view kSpoolCountPendingSql =
    "SELECT COUNT(*) FROM messages WHERE delivered = 0";

// An open connection to one perch's "spool.db". Move-only; releasing it closes the connection
// (a failure to close is ignored). Every operation either succeeds or stops the case with the
// database's own error text.
class SpoolConnection {
  public:
    SpoolConnection() = default;
    explicit SpoolConnection(sqlite3* db) : db_(db) {}
    // A connection opened by `name`, which it keeps valid until it closes.
    SpoolConnection(sqlite3* db, SpoolFileName name) : name_(std::move(name)), db_(db) {}
    SpoolConnection(SpoolConnection&& other) noexcept;
    SpoolConnection& operator=(SpoolConnection&& other) noexcept;
    SpoolConnection(const SpoolConnection&) = delete;
    SpoolConnection& operator=(const SpoolConnection&) = delete;
    ~SpoolConnection();

    sqlite3* handle() const { return db_; }

  private:
    void release() noexcept;
    SpoolFileName name_;
    sqlite3* db_ = nullptr;
};

// Opens perch/spool.db read-write, creating it when missing, with a 5000 ms busy timeout,
// through a file layer that never asks the disk to sync (unsynced_vfs.hpp): the spool is thrown
// away with the sandbox. Any path the system takes will do (spool_file_name.hpp).
SpoolConnection open_spool(const std::filesystem::path& perch,
                           std::source_location where = std::source_location::current());
// Runs the schema statement. Every database setting, the journal mode among them, stays as SQLite
// makes it.
void create_spool_table(SpoolConnection& spool,
                        std::source_location where = std::source_location::current());
void insert_spool_message(SpoolConnection& spool, std::string_view from_id, std::string_view body,
                          std::int64_t created_at, std::int64_t ttl_seconds,
                          std::source_location where = std::source_location::current());
std::int64_t count_delivered_messages(SpoolConnection& spool,
                                      std::source_location where = std::source_location::current());
std::int64_t count_pending_messages(SpoolConnection& spool,
                                    std::source_location where = std::source_location::current());

}  // namespace kit
