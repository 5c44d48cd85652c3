#include "hook/spool.hpp"

#include <sqlite3.h>

#include <chrono>
#include <string>

#include "hook/hook_error.hpp"
#include "hook/native_path.hpp"
#include "hook/network_drive.hpp"
#include "hook/test_seams.hpp"
#include "hook/utf8_text.hpp"

namespace vesk {
namespace {

// hook-check's statements, also compiled by deliver to prove that the table can serve them.
constexpr std::string_view kPendingMessagesSql =
    "SELECT id, from_id, body FROM messages WHERE delivered = 0 AND "
    "(ttl_seconds = 0 OR created_at + ttl_seconds > ?1) ORDER BY id";
constexpr std::string_view kMarkDeliveredSql = "UPDATE messages SET delivered = 1 WHERE id = ?1";

#ifdef _WIN32
// SQLite's Windows file layer that takes paths of any length, with the "\\?\" form.
constexpr const char* kVfs = "win32-longpath";
#else
constexpr const char* kVfs = nullptr;
#endif

}  // namespace

std::int64_t unix_time_now() {
    const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
    return std::chrono::duration_cast<std::chrono::seconds>(since_epoch).count();
}

SpoolDatabase::SpoolDatabase(const std::filesystem::path& file, Open how,
                             std::chrono::seconds budget)
    : name_(path_to_utf8(file)), budget_(budget) {
    // No URI flag: the path is a plain file name, whatever characters it holds.
    const int flags = SQLITE_OPEN_READWRITE | (how == Open::create ? SQLITE_OPEN_CREATE : 0);
    const std::string native = path_to_utf8(native_path(file));
    const int rc = sqlite3_open_v2(native.c_str(), &db_, flags, kVfs);
    if (rc != SQLITE_OK) {
        const std::string reason = db_ != nullptr ? sqlite3_errmsg(db_) : sqlite3_errstr(rc);
        sqlite3_close(db_);
        db_ = nullptr;
        fail("cannot open the spool " + quote(name_) + ": " + reason);
    }
    const auto budget_ms = std::chrono::duration_cast<std::chrono::milliseconds>(budget).count();
    if (const auto limit = test_setting("LENGTH_LIMIT")) {
        sqlite3_limit(db_, SQLITE_LIMIT_LENGTH, std::stoi(*limit));
    }
    if (sqlite3_busy_timeout(db_, static_cast<int>(budget_ms)) != SQLITE_OK) {
        const std::string reason = sqlite3_errmsg(db_);
        sqlite3_close(db_);
        db_ = nullptr;
        fail("cannot set the busy timeout of the spool " + quote(name_) + ": " + reason);
    }
    try {
        configure_journal(file);
    } catch (...) {
        sqlite3_close(db_);
        db_ = nullptr;
        throw;
    }
}

void SpoolDatabase::configure_journal(const std::filesystem::path& file) {
    // Chosen by measurement, see hook/README.md. Both keep every commit through the crash of any
    // process; the write-ahead log also keeps the spool whole through a power cut, losing at
    // worst the last commits, and needs no sync per commit, which a busy disk makes slow.
    const auto as_network = test_setting("NETWORK_DRIVE");
    const bool network = as_network ? *as_network == "1" : is_on_network_drive(file.parent_path());
    // A journal mode changes only while no other connection holds a lock, and the change does
    // not wait for one. Then this connection keeps the current mode, and a later one switches.
    std::string mode;
    const std::string_view sql =
        network ? "PRAGMA journal_mode = DELETE" : "PRAGMA journal_mode = WAL";
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(db_, sql.data(), static_cast<int>(sql.size()), &statement, nullptr) !=
        SQLITE_OK) {
        fail_with_last_error();
    }
    const int rc = sqlite3_step(statement);
    if (rc == SQLITE_ROW) {
        const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(statement, 0));
        mode = text != nullptr ? text : "";
    }
    sqlite3_finalize(statement);
    if (rc != SQLITE_ROW && (rc & 0xFF) != SQLITE_BUSY) {
        fail_with_last_error();
    }
    if (mode == "wal") {
        execute("PRAGMA synchronous = NORMAL");
        // A large message would otherwise leave a log of its size behind.
        execute("PRAGMA journal_size_limit = 4194304");
    } else {
        execute("PRAGMA synchronous = FULL");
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
    if ((sqlite3_extended_errcode(db_) & 0xFF) == SQLITE_BUSY) {
        fail("timed out after " + std::to_string(budget_.count()) + " s waiting for the spool " +
             quote(name_) + ": another vesk holds it");
    }
    fail("spool " + quote(name_) + ": " + sqlite3_errmsg(db_));
}

void SpoolDatabase::require_writable() const {
    if (sqlite3_db_readonly(db_, "main") == 1) {
        fail("spool " + quote(name_) + " cannot be written: it could only be opened for reading");
    }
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
    // The length travels as 64 bits: through an int, 4 GiB and 5 bytes would become 5.
    const auto limit =
        static_cast<std::uint64_t>(sqlite3_limit(db_.handle(), SQLITE_LIMIT_LENGTH, -1));
    if (text.size() > limit) {
        fail("a value of " + std::to_string(text.size()) + " bytes is more than the spool " +
             quote(db_.name()) + " takes (" + std::to_string(limit) + " bytes)");
    }
    if (sqlite3_bind_text64(stmt_, index, text.data(), text.size(), SQLITE_TRANSIENT,
                            SQLITE_UTF8) != SQLITE_OK) {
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
    Statement statement(db, kPendingMessagesSql);
    statement.bind(1, now);
    std::vector<SpoolMessage> messages;
    while (statement.step()) {
        messages.push_back(
            {statement.column_int64(0), statement.column_text(1), statement.column_text(2)});
    }
    return messages;
}

void mark_delivered(SpoolDatabase& db, const std::vector<SpoolMessage>& messages) {
    Statement statement(db, kMarkDeliveredSql);
    for (const SpoolMessage& message : messages) {
        statement.bind(1, message.id);
        statement.step();
        statement.reset();
    }
}

void create_messages_table(SpoolDatabase& db) {
    db.execute(kSpoolSchemaSql);
}

void require_drainable_table(SpoolDatabase& db) {
    for (const std::string_view sql : {kPendingMessagesSql, kMarkDeliveredSql}) {
        sqlite3_stmt* statement = nullptr;
        const int rc = sqlite3_prepare_v2(db.handle(), sql.data(), static_cast<int>(sql.size()),
                                          &statement, nullptr);
        if (rc == SQLITE_OK) {
            sqlite3_finalize(statement);
            continue;
        }
        if ((rc & 0xFF) == SQLITE_BUSY) {
            db.fail_with_last_error();
        }
        fail("the table messages of the spool " + quote(db.name()) +
             " cannot serve hook-check, so nothing is stored: " + sqlite3_errmsg(db.handle()));
    }
}

void insert_message(SpoolDatabase& db, std::string_view from_id, std::string_view body,
                    std::int64_t created_at) {
    Statement statement(
        db,
        "INSERT INTO messages (from_id, body, created_at, ttl_seconds) VALUES (?1, ?2, ?3, ?4)");
    const auto limit =
        static_cast<std::uint64_t>(sqlite3_limit(db.handle(), SQLITE_LIMIT_LENGTH, -1));
    if (body.size() > limit) {
        fail("the message is " + std::to_string(body.size()) + " bytes, more than the spool " +
             quote(db.name()) + " takes (" + std::to_string(limit) + " bytes); nothing was stored");
    }
    statement.bind(1, from_id);
    statement.bind(2, body);
    statement.bind(3, created_at);
    statement.bind(4, std::int64_t{0});
    statement.step();
}

}  // namespace vesk
