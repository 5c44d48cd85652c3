#include "kit/spool/spool_connection.hpp"

#include <sqlite3.h>

#include <string>
#include <utility>

#include "kit/core/checks.hpp"
#include "kit/files/file_kind_error.hpp"
#include "kit/files/native_files.hpp"
#include "kit/files/path_text.hpp"
#include "kit/spool/unsynced_vfs.hpp"

namespace kit {
namespace {

constexpr int kBusyTimeoutMs = 5000;

// A compiled statement, finalised by its owner.
class Statement {
  public:
    Statement(sqlite3* db, std::string_view sql, std::source_location where) : where_(where) {
        if (sqlite3_prepare_v2(db, sql.data(), static_cast<int>(sql.size()), &stmt_, nullptr) !=
            SQLITE_OK) {
            fail_setup(sqlite3_errmsg(db), where);
        }
    }
    ~Statement() { sqlite3_finalize(stmt_); }
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;
    sqlite3_stmt* get() const { return stmt_; }

    void require_parameter_count(int expected) const {
        const int count = sqlite3_bind_parameter_count(stmt_);
        if (count != expected) {
            fail_setup("statement has " + std::to_string(count) + " parameters, expected " +
                           std::to_string(expected),
                       where_);
        }
    }

  private:
    sqlite3_stmt* stmt_ = nullptr;
    std::source_location where_;
};

void require_ok(sqlite3* db, int rc, std::source_location where) {
    if (rc != SQLITE_OK) {
        fail_setup(sqlite3_errmsg(db), where);
    }
}

std::int64_t count_rows(SpoolConnection& spool, std::string_view sql, std::source_location where) {
    sqlite3* db = spool.handle();
    Statement statement(db, sql, where);
    statement.require_parameter_count(0);
    const int rc = sqlite3_step(statement.get());
    if (rc == SQLITE_DONE) {
        fail_setup("count statement returned no row", where);
    }
    if (rc != SQLITE_ROW) {
        fail_setup(sqlite3_errmsg(db), where);
    }
    if (sqlite3_column_type(statement.get(), 0) != SQLITE_INTEGER) {
        fail_setup("count statement did not return an integer", where);
    }
    const std::int64_t count = sqlite3_column_int64(statement.get(), 0);
    require_ok(db, sqlite3_reset(statement.get()), where);
    return count;
}

}  // namespace

SpoolConnection::SpoolConnection(SpoolConnection&& other) noexcept
    : name_(std::move(other.name_)), db_(std::exchange(other.db_, nullptr)) {}

SpoolConnection& SpoolConnection::operator=(SpoolConnection&& other) noexcept {
    if (this != &other) {
        release();
        name_ = std::move(other.name_);
        db_ = std::exchange(other.db_, nullptr);
    }
    return *this;
}

SpoolConnection::~SpoolConnection() {
    release();
}

void SpoolConnection::release() noexcept {
    if (db_ == nullptr) {
        return;
    }
    // Statements are finalised by their owners; this catches any that escaped.
    while (sqlite3_stmt* stmt = sqlite3_next_stmt(db_, nullptr)) {
        sqlite3_finalize(stmt);
    }
    sqlite3_close(db_);  // a failure to close is deliberately ignored
    db_ = nullptr;
    name_ = SpoolFileName();  // only now that nothing opens a file by it
}

SpoolConnection open_spool(const std::filesystem::path& perch, std::source_location where) {
    // SQLite would open a FIFO or a device put in the file's place and fail on it later with no
    // word of what it is, or wait on it: a spool is a regular file or none yet.
    const std::filesystem::path path = perch / "spool.db";
    if (const std::error_code error = regular_file_or_absent(path)) {
        fail_setup(describe_file_error(path, error), where);
    }
    if (path_to_utf8(path).find('\0') != std::string::npos) {
        fail_setup("spool path holds a NUL character", where);
    }
    const char* vfs = unsynced_vfs_name();
    if (vfs == nullptr) {
        fail_setup("cannot register the spool's file layer with SQLite", where);
    }
    std::error_code error;
    SpoolFileName name(path, error);
    if (error) {
        fail_setup(describe_file_error(path.parent_path(), error), where);
    }
    sqlite3* db = nullptr;
    const int flags =
        SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX;
    const int rc = sqlite3_open_v2(name.text().c_str(), &db, flags, vfs);
    SpoolConnection spool(db, std::move(name));  // owns the handle even when opening failed
    if (rc != SQLITE_OK) {
        std::string description = db != nullptr ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
        if (const std::string cause = path_length_cause(path); !cause.empty()) {
            description.append(": ").append(cause);
        }
        fail_setup(description, where);
    }
    require_ok(db, sqlite3_busy_timeout(db, kBusyTimeoutMs), where);
    return spool;
}

void create_spool_table(SpoolConnection& spool, std::source_location where) {
    // The library's defaults, every one: the hook must meet the spool as any SQLite user makes it.
    const std::string sql(kSpoolSchemaSql);
    require_ok(spool.handle(), sqlite3_exec(spool.handle(), sql.c_str(), nullptr, nullptr, nullptr),
               where);
}

void insert_spool_message(SpoolConnection& spool, std::string_view from_id, std::string_view body,
                          std::int64_t created_at, std::int64_t ttl_seconds,
                          std::source_location where) {
    sqlite3* db = spool.handle();
    Statement statement(db, kSpoolInsertSql, where);
    statement.require_parameter_count(4);
    sqlite3_stmt* stmt = statement.get();
    require_ok(db,
               sqlite3_bind_text(stmt, 1, from_id.data(), static_cast<int>(from_id.size()),
                                 SQLITE_TRANSIENT),
               where);
    require_ok(
        db,
        sqlite3_bind_text(stmt, 2, body.data(), static_cast<int>(body.size()), SQLITE_TRANSIENT),
        where);
    require_ok(db, sqlite3_bind_int64(stmt, 3, created_at), where);
    require_ok(db, sqlite3_bind_int64(stmt, 4, ttl_seconds), where);
    const int rc = sqlite3_step(stmt);
    if (rc == SQLITE_ROW) {
        fail_setup("insert statement returned a row", where);
    }
    if (rc != SQLITE_DONE) {
        fail_setup(sqlite3_errmsg(db), where);
    }
    require_ok(db, sqlite3_reset(stmt), where);
}

std::int64_t count_delivered_messages(SpoolConnection& spool, std::source_location where) {
    return count_rows(spool, kSpoolCountDeliveredSql, where);
}

std::int64_t count_pending_messages(SpoolConnection& spool, std::source_location where) {
    return count_rows(spool, kSpoolCountPendingSql, where);
}

}  // namespace kit
