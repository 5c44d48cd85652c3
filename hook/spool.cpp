#include "hook/spool.hpp"

#include <sqlite3.h>

#include <chrono>
#include <string>

#include "hook/hook_error.hpp"
#include "hook/utf8_text.hpp"

namespace vesk {

std::int64_t unix_time_now() {
    const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
    return std::chrono::duration_cast<std::chrono::seconds>(since_epoch).count();
}

SpoolDatabase::SpoolDatabase(const std::filesystem::path& file, Open how)
    : name_(path_to_utf8(file)) {
    // No URI flag: the path is a plain file name, whatever characters it holds.
    const int flags = SQLITE_OPEN_READWRITE | (how == Open::create ? SQLITE_OPEN_CREATE : 0);
    const int rc = sqlite3_open_v2(name_.c_str(), &db_, flags, nullptr);
    if (rc != SQLITE_OK) {
        const std::string reason = db_ != nullptr ? sqlite3_errmsg(db_) : sqlite3_errstr(rc);
        sqlite3_close(db_);
        db_ = nullptr;
        fail("cannot open the spool " + quote(name_) + ": " + reason);
    }
    if (sqlite3_busy_timeout(db_, kSpoolBusyTimeoutMs) != SQLITE_OK) {
        const std::string reason = sqlite3_errmsg(db_);
        sqlite3_close(db_);
        db_ = nullptr;
        fail("cannot set the busy timeout of the spool " + quote(name_) + ": " + reason);
    }
}

SpoolDatabase::~SpoolDatabase() {
    sqlite3_close(db_);  // statements are finalised by their owners first
}

void SpoolDatabase::execute(std::string_view sql) {
    Statement statement(*this, sql);
    while (statement.step()) {
    }
}

void SpoolDatabase::fail_with_last_error() const {
    fail("spool " + quote(name_) + ": " + sqlite3_errmsg(db_));
}

Statement::Statement(SpoolDatabase& db, std::string_view sql) : db_(db) {
    if (sqlite3_prepare_v2(db.handle(), sql.data(), static_cast<int>(sql.size()), &stmt_,
                           nullptr) != SQLITE_OK) {
        db_.fail_with_last_error();
    }
}

Statement::~Statement() {
    sqlite3_finalize(stmt_);
}

void Statement::bind(int index, std::string_view text) {
    if (sqlite3_bind_text(stmt_, index, text.data(), static_cast<int>(text.size()),
                          SQLITE_TRANSIENT) != SQLITE_OK) {
        db_.fail_with_last_error();
    }
}

void Statement::bind(int index, std::int64_t value) {
    if (sqlite3_bind_int64(stmt_, index, value) != SQLITE_OK) {
        db_.fail_with_last_error();
    }
}

bool Statement::step() {
    const int rc = sqlite3_step(stmt_);
    if (rc == SQLITE_ROW) {
        return true;
    }
    if (rc != SQLITE_DONE) {
        db_.fail_with_last_error();
    }
    return false;
}

void Statement::reset() {
    if (sqlite3_reset(stmt_) != SQLITE_OK) {
        db_.fail_with_last_error();
    }
}

std::int64_t Statement::column_int64(int index) const {
    return sqlite3_column_int64(stmt_, index);
}

std::string Statement::column_text(int index) const {
    const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, index));
    const int bytes = sqlite3_column_bytes(stmt_, index);
    return text != nullptr ? std::string(text, static_cast<std::size_t>(bytes)) : std::string();
}

ImmediateTransaction::ImmediateTransaction(SpoolDatabase& db) : db_(db) {
    db_.execute("BEGIN IMMEDIATE");
}

ImmediateTransaction::~ImmediateTransaction() {
    if (open_) {
        // A failed statement may have ended the transaction already; then this does nothing.
        sqlite3_exec(db_.handle(), "ROLLBACK", nullptr, nullptr, nullptr);
    }
}

void ImmediateTransaction::commit() {
    db_.execute("COMMIT");
    open_ = false;
}

bool has_messages_table(SpoolDatabase& db) {
    Statement statement(db,
                        "SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = 'messages'");
    return statement.step();
}

std::vector<SpoolMessage> pending_messages(SpoolDatabase& db, std::int64_t now) {
    Statement statement(db,
                        "SELECT id, from_id, body FROM messages WHERE delivered = 0 AND "
                        "(ttl_seconds = 0 OR created_at + ttl_seconds > ?1) ORDER BY id");
    statement.bind(1, now);
    std::vector<SpoolMessage> messages;
    while (statement.step()) {
        messages.push_back(
            {statement.column_int64(0), statement.column_text(1), statement.column_text(2)});
    }
    return messages;
}

void mark_delivered(SpoolDatabase& db, const std::vector<SpoolMessage>& messages) {
    Statement statement(db, "UPDATE messages SET delivered = 1 WHERE id = ?1");
    for (const SpoolMessage& message : messages) {
        statement.bind(1, message.id);
        statement.step();
        statement.reset();
    }
}

void create_messages_table(SpoolDatabase& db) {
    db.execute(kSpoolSchemaSql);
}

void insert_message(SpoolDatabase& db, std::string_view from_id, std::string_view body,
                    std::int64_t created_at) {
    Statement statement(
        db,
        "INSERT INTO messages (from_id, body, created_at, ttl_seconds) VALUES (?1, ?2, ?3, ?4)");
    statement.bind(1, from_id);
    statement.bind(2, body);
    statement.bind(3, created_at);
    statement.bind(4, std::int64_t{0});
    statement.step();
}

}  // namespace vesk
