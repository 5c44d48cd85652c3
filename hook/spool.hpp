// An agent's spool: the SQLite database "spool.db" in its perch, table "messages".
//
// Every statement is a constant text; values only ever travel as bound parameters.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "hook/native_path.hpp"

struct sqlite3;
struct sqlite3_stmt;

namespace vesk {

// The same table as the check program's seeding creates, kept apart on purpose: the stand-in
// shares no code with the program that judges it.
inline constexpr std::string_view kSpoolSchemaSql =
    "CREATE TABLE IF NOT EXISTS messages (\n"
    "            id INTEGER PRIMARY KEY AUTOINCREMENT,\n"
    "            from_id TEXT NOT NULL,\n"
    "            body TEXT NOT NULL,\n"
    "            created_at INTEGER NOT NULL,\n"
    "            ttl_seconds INTEGER NOT NULL DEFAULT 0,\n"
    "            delivered INTEGER NOT NULL DEFAULT 0\n"
    "        )";

// How long a statement waits for another vesk's lock before it fails. The host waits for
// hook-check, so it gives up soon and leaves the messages pending; a deliver that gives up
// leaves its sender to retry by hand, so it waits as long as any queue of deliveries can take.
inline constexpr std::chrono::seconds kHookCheckSpoolBudget{5};
inline constexpr std::chrono::seconds kDeliverSpoolBudget{120};

// Seconds since the Unix epoch, the unit of "created_at".
std::int64_t unix_time_now();

// Closes a connection once its statements are finalised, which their owners do first.
struct ConnectionCloser {
    void operator()(sqlite3* db) const;
};
using Connection = std::unique_ptr<sqlite3, ConnectionCloser>;

// An open connection. Every failure is a HookError that carries the database's own description.
class SpoolDatabase {
  public:
    enum class Open { existing, create };

    // Opens `file` and sets the journal and sync settings of every vesk connection (see
    // hook/README.md). A statement that finds the spool locked waits up to `budget`.
    SpoolDatabase(const std::filesystem::path& file, Open how, std::chrono::seconds budget);

    sqlite3* handle() const { return db_.get(); }

    // Runs one constant statement that takes no parameters.
    void execute(std::string_view sql);

    // Whether `sql` compiles against this spool; a spool locked past the budget fails.
    bool compiles(std::string_view sql);

    // Fails with a HookError naming the spool and the database's description of its last error;
    // a lock that outlasted the budget is reported as that.
    [[noreturn]] void fail_with_last_error() const;

    // Fails with a HookError when the spool could only be opened for reading, as SQLite does
    // quietly with a file that cannot be written.
    void require_writable() const;

    // The spool as the messages show it.
    const std::string& name() const { return name_; }

  private:
    void configure_journal(const std::filesystem::path& file);
    // Runs a journal_mode pragma; the mode the spool is in afterwards, which stays the old one
    // when another connection holds a lock (the change does not wait).
    std::string set_journal_mode(std::string_view sql);
    // Statements wait for other connections' locks up to the budget.
    bool set_busy_timeout();

    std::string name_;
    std::chrono::seconds budget_;
    DatabaseName file_name_;  // outlives the connection, which opened the file by it
    Connection db_;
};

// One compiled statement, finalised by its destructor.
class Statement {
  public:
    Statement(SpoolDatabase& db, std::string_view sql);
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;
    ~Statement();

    // Binds `text` whole, or fails with a HookError, naming it as `what`, when it is longer than
    // the database takes.
    void bind(int index, std::string_view text, std::string_view what);
    void bind(int index, std::int64_t value);

    enum class Step { row, done, busy };
    // Steps once. `busy`: another connection held the lock past the budget; any other failure
    // is a HookError.
    Step try_step();
    // Steps once: true when a row is ready, false when the statement has finished. A lock held
    // past the budget is a HookError too.
    bool step();
    void reset();
    std::int64_t column_int64(int index) const;
    std::string column_text(int index) const;

  private:
    SpoolDatabase& db_;
    sqlite3_stmt* stmt_ = nullptr;
};

// BEGIN IMMEDIATE: takes the write lock at once, so two hooks never read the same pending rows.
// Rolled back by the destructor unless committed.
class ImmediateTransaction {
  public:
    explicit ImmediateTransaction(SpoolDatabase& db);
    ImmediateTransaction(const ImmediateTransaction&) = delete;
    ImmediateTransaction& operator=(const ImmediateTransaction&) = delete;
    ~ImmediateTransaction();

    void commit();

  private:
    SpoolDatabase& db_;
    bool open_ = true;
};

struct SpoolMessage {
    std::int64_t id = 0;
    std::string from_id;
    std::string body;
};

// True when the database holds the table "messages". A spool file that another hook has only
// just created may be empty still.
bool has_messages_table(SpoolDatabase& db);

// The rows not yet delivered and not expired at `now`, oldest first. A row with "ttl_seconds" 0
// never expires; any other expires "ttl_seconds" after "created_at".
std::vector<SpoolMessage> pending_messages(SpoolDatabase& db, std::int64_t now);

// Sets "delivered" to 1 on each of `messages`.
void mark_delivered(SpoolDatabase& db, const std::vector<SpoolMessage>& messages);

// Creates the table "messages" when it is missing.
void create_messages_table(SpoolDatabase& db);

// Fails with a HookError when the table "messages" lacks what pending_messages() and
// mark_delivered() need, so that no message goes in that hook-check could never print.
void require_drainable_table(SpoolDatabase& db);

// Adds a pending message that never expires. Fails with a HookError, before anything is
// written, when `body` is longer than the database can hold.
void insert_message(SpoolDatabase& db, std::string_view from_id, std::string_view body,
                    std::int64_t created_at);

}  // namespace vesk
