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

// The one test for a lock held by another connection, extended codes included.
bool is_busy(int rc) {
    return (rc & 0xFF) == SQLITE_BUSY;
}

}  // namespace

std::int64_t unix_time_now() {
    const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
    return std::chrono::duration_cast<std::chrono::seconds>(since_epoch).count();
}

void ConnectionCloser::operator()(sqlite3* db) const {
    sqlite3_close(db);
}

SpoolDatabase::SpoolDatabase(const std::filesystem::path& file, Open how,
                             std::chrono::seconds budget)
    : name_(path_to_utf8(file)), budget_(budget), file_name_(file) {
    // No URI flag: the path is a plain file name, whatever characters it holds.
    const int flags = SQLITE_OPEN_READWRITE | (how == Open::create ? SQLITE_OPEN_CREATE : 0);
    sqlite3* opened = nullptr;
    const int rc = sqlite3_open_v2(file_name_.text().c_str(), &opened, flags, native_path_vfs());
    db_.reset(opened);  // owned even when opening failed
    if (rc != SQLITE_OK) {
        std::string description = db_ ? sqlite3_errmsg(db_.get()) : sqlite3_errstr(rc);
        if (const std::string cause = file_name_.length_cause(); !cause.empty()) {
            description.append(": ").append(cause);
        }
        fail("cannot open the spool " + quote(name_) + ": " + description);
    }
    if (const auto limit = test_setting("LENGTH_LIMIT")) {
        sqlite3_limit(db_.get(), SQLITE_LIMIT_LENGTH, std::stoi(*limit));
    }
    if (!set_busy_timeout()) {
        fail("cannot set the busy timeout of the spool " + quote(name_) + ": " +
             sqlite3_errmsg(db_.get()));
    }
    configure_journal(file);
}

void SpoolDatabase::configure_journal(const std::filesystem::path& file) {
    // Chosen by what vesk must guarantee, see hook/README.md: no delivery fails, is lost or is
    // doubled while many vesk processes share the spool, and spool and marker agree whatever
    // process is killed when. The operating system keeps every write of a killed process, so
    // that needs no sync; a sync only guards against a power cut, which vesk does not promise
    // to survive.
    const auto as_network = test_setting("NETWORK_DRIVE");
    const bool network = as_network ? *as_network == "1" : is_on_network_drive(file.parent_path());
    if (network) {
        // Shared memory does not work across machines, so no write-ahead log there: SQLite's
        // default rollback journal with its full syncs, as its network locking is tested.
        set_journal_mode("PRAGMA journal_mode = DELETE");
        execute("PRAGMA synchronous = FULL");
        return;
    }
    execute("PRAGMA synchronous = OFF");
    // The change does not wait for a lock: a connection that finds the spool busy keeps its
    // mode, still without syncs, and a later one switches.
    if (set_journal_mode("PRAGMA journal_mode = WAL") != "wal") {
        return;
    }
    // A large message would otherwise leave a log of its size behind.
    execute("PRAGMA journal_size_limit = 4194304");
}

bool SpoolDatabase::set_busy_timeout() {
    const auto budget_ms = std::chrono::duration_cast<std::chrono::milliseconds>(budget_).count();
    return sqlite3_busy_timeout(db_.get(), static_cast<int>(budget_ms)) == SQLITE_OK;
}

std::string SpoolDatabase::set_journal_mode(std::string_view sql) {
    Statement statement(*this, sql);
    return statement.try_step() == Statement::Step::row ? statement.column_text(0) : std::string();
}

void SpoolDatabase::execute(std::string_view sql) {
    Statement statement(*this, sql);
    while (statement.step()) {
    }
}

bool SpoolDatabase::compiles(std::string_view sql) {
    try {
        const Statement statement(*this, sql);
        return true;
    } catch (const HookError&) {
        if (is_busy(sqlite3_extended_errcode(db_.get()))) {
            throw;  // a lock held past the budget, not a statement the spool cannot take
        }
        return false;
    }
}

void SpoolDatabase::fail_with_last_error() const {
    if (is_busy(sqlite3_extended_errcode(db_.get()))) {
        fail("timed out after " + std::to_string(budget_.count()) + " s waiting for the spool " +
             quote(name_) + ": another vesk holds it");
    }
    fail("spool " + quote(name_) + ": " + sqlite3_errmsg(db_.get()));
}

void SpoolDatabase::require_writable() const {
    if (sqlite3_db_readonly(db_.get(), "main") == 1) {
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

void Statement::bind(int index, std::string_view text, std::string_view what) {
    // The length travels as 64 bits: through an int, 4 GiB and 5 bytes would become 5.
    const auto limit =
        static_cast<std::uint64_t>(sqlite3_limit(db_.handle(), SQLITE_LIMIT_LENGTH, -1));
    if (text.size() > limit) {
        fail(std::string(what) + " is " + std::to_string(text.size()) +
             " bytes, more than the spool " + quote(db_.name()) + " takes (" +
             std::to_string(limit) + " bytes); nothing was stored");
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

Statement::Step Statement::try_step() {
    const int rc = sqlite3_step(stmt_);
    if (rc == SQLITE_ROW) {
        return Step::row;
    }
    if (rc == SQLITE_DONE) {
        return Step::done;
    }
    if (is_busy(rc)) {
        return Step::busy;
    }
    db_.fail_with_last_error();
}

bool Statement::step() {
    const Step outcome = try_step();
    if (outcome == Step::busy) {
        db_.fail_with_last_error();
    }
    return outcome == Step::row;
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
        try {
            db_.execute("ROLLBACK");
        } catch (const HookError&) {
            // A failed statement may have ended the transaction already.
        }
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
        if (!db.compiles(sql)) {
            fail("the table messages of the spool " + quote(db.name()) +
                 " cannot serve hook-check, so nothing is stored: " + sqlite3_errmsg(db.handle()));
        }
    }
}

void insert_message(SpoolDatabase& db, std::string_view from_id, std::string_view body,
                    std::int64_t created_at) {
    Statement statement(
        db,
        "INSERT INTO messages (from_id, body, created_at, ttl_seconds) VALUES (?1, ?2, ?3, ?4)");
    statement.bind(2, body, "the message");
    statement.bind(1, from_id, "the sender");
    statement.bind(3, created_at);
    statement.bind(4, std::int64_t{0});
    statement.step();
}

}  // namespace vesk
