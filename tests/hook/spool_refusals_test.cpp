// Spools that vesk must refuse before it prints or stores anything: one it cannot write, one
// whose table hook-check could not drain, and a body longer than the database takes.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cstdio>
#include <functional>
#include <memory>

#include "kit/files/file_io.hpp"
#include "kit/files/path_text.hpp"
#include "tests/hook/hook_output_decoder.hpp"
#include "tests/hook/vesk_fixture.hpp"

namespace hook_test {
namespace {
namespace fs = std::filesystem;

constexpr std::string_view kAgent = "refusal-agent";
constexpr std::string_view kSession = "test-session-refusal-601";

struct DatabaseCloser {
    void operator()(sqlite3* db) const { sqlite3_close(db); }
};

// Runs `sql` on perch/spool.db with a connection of the test's own.
std::string run_sql(const fs::path& perch, const char* sql) {
    sqlite3* raw = nullptr;
    const std::string file = kit::path_to_utf8(perch / "spool.db");
    const int rc = sqlite3_open(file.c_str(), &raw);
    const std::unique_ptr<sqlite3, DatabaseCloser> db(raw);
    if (rc != SQLITE_OK) {
        throw std::runtime_error("cannot open " + file);
    }
    std::string first_value;
    const auto keep_first = [](void* out, int columns, char** values, char**) {
        auto* text = static_cast<std::string*>(out);
        if (columns > 0 && values[0] != nullptr && text->empty()) {
            *text = values[0];
        }
        return 0;
    };
    char* error = nullptr;
    if (sqlite3_exec(db.get(), sql, keep_first, &first_value, &error) != SQLITE_OK) {
        const std::string reason = error != nullptr ? error : "unknown error";
        sqlite3_free(error);
        throw std::runtime_error(reason);
    }
    return first_value;
}

// --- a spool that cannot be written ----------------------------------------------------------

// Makes the spool unwritable; returns false when this platform and user can write it anyway.
using Obstacle = std::function<bool(const fs::path& perch)>;

bool log_is_a_folder(const fs::path& perch) {
    run_sql(perch, "PRAGMA journal_mode = WAL");
    fs::create_directory(perch / "spool.db-wal");
    return true;
}

bool journal_is_a_folder(const fs::path& perch) {
    fs::create_directory(perch / "spool.db-journal");
    return true;
}

bool file_is_read_only(const fs::path& perch) {
    const fs::path file = perch / "spool.db";
    fs::permissions(file, fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                    fs::perm_options::remove);
#ifdef _WIN32
    std::FILE* probe = _wfopen(file.c_str(), L"r+b");
#else
    std::FILE* probe = std::fopen(file.c_str(), "r+b");
#endif
    if (probe != nullptr) {
        std::fclose(probe);
        return false;  // a user whom permissions do not stop, such as root
    }
    return true;
}

bool folder_is_read_only(const fs::path& perch) {
    fs::permissions(perch,
                    fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                    fs::perm_options::remove);
    const fs::path probe = perch / "probe";
#ifdef _WIN32
    std::FILE* file = _wfopen(probe.c_str(), L"wb");
#else
    std::FILE* file = std::fopen(probe.c_str(), "wb");
#endif
    if (file != nullptr) {
        std::fclose(file);
        fs::remove(probe);
        return false;
    }
    return true;
}

void clear_obstacles(const fs::path& perch) {
    fs::permissions(perch, fs::perms::owner_write, fs::perm_options::add);
    fs::remove(perch / "spool.db-wal");
    fs::remove(perch / "spool.db-journal");
    fs::permissions(perch / "spool.db", fs::perms::owner_write, fs::perm_options::add);
}

struct UnwritableCase {
    const char* name;
    const char* command;  // "hook-check" or "deliver"
    Obstacle obstacle;
    bool as_network_drive;  // the rollback journal that vesk uses there
};

void PrintTo(const UnwritableCase& c, std::ostream* out) {
    *out << c.name;
}

class UnwritableSpool : public VeskTest, public testing::WithParamInterface<UnwritableCase> {};

TEST_P(UnwritableSpool, IsFoundOutBeforeAnythingIsPrintedOrStored) {
    const UnwritableCase& c = GetParam();
    const fs::path perch = add_perch(kAgent, kSession);
    seed_spool_message(perch, "friend", "still waiting", 0, 0);
    write_bytes(perch / ".has-messages", "");
    // Root writes where permissions say no; vesk then runs without that override.
    const bool obey_permissions = !c.obstacle(perch);
    if (obey_permissions && !can_obey_permissions()) {
        clear_obstacles(perch);
        GTEST_SKIP() << "this user can write where permissions say no";
    }

    std::vector<std::pair<std::string, std::string>> extra;
    if (c.as_network_drive) {
        extra.emplace_back("VESK_TEST_NETWORK_DRIVE", "1");
    }
    const bool is_deliver = std::string_view(c.command) == "deliver";
    const VeskRun run = is_deliver
                            ? test_build_deliver(kAgent, "never stored", extra, obey_permissions)
                            : test_build_hook(c.command, kSession, extra, obey_permissions);
    clear_obstacles(perch);

    EXPECT_EQ(run.exit_code, is_deliver ? 1 : 0);
    EXPECT_EQ(run.out, "");
    EXPECT_TRUE(is_one_error_line(run.err)) << run.err;
    EXPECT_TRUE(kit::path_exists(perch / ".has-messages"));
    const std::vector<SpoolRow> rows = spool_rows(perch);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].delivered, 0);

    const VeskRun after = hook("hook-check", kSession);
    const std::vector<DecodedMessage> expected{{"friend", "still waiting"}};
    EXPECT_EQ(decode_hook_output(after.out), expected);
}

const UnwritableCase kUnwritableCases[] = {
    {"CheckWithLogThatCannotBeCreated", "hook-check", log_is_a_folder, false},
    {"DeliverWithLogThatCannotBeCreated", "deliver", log_is_a_folder, false},
    {"CheckWithJournalThatCannotBeCreated", "hook-check", journal_is_a_folder, true},
    {"DeliverWithJournalThatCannotBeCreated", "deliver", journal_is_a_folder, true},
    {"CheckWithReadOnlyFile", "hook-check", file_is_read_only, false},
    {"DeliverWithReadOnlyFile", "deliver", file_is_read_only, false},
    {"CheckInReadOnlyFolder", "hook-check", folder_is_read_only, false},
    {"DeliverInReadOnlyFolder", "deliver", folder_is_read_only, false},
    {"CheckInReadOnlyFolderOnANetworkDrive", "hook-check", folder_is_read_only, true},
};

INSTANTIATE_TEST_SUITE_P(Cases, UnwritableSpool, testing::ValuesIn(kUnwritableCases),
                         [](const auto& info) { return std::string(info.param.name); });

// --- a table that hook-check could not drain -------------------------------------------------

struct TableCase {
    const char* name;
    const char* schema;
    const char* missing;  // the column the error names
};

void PrintTo(const TableCase& c, std::ostream* out) {
    *out << c.name;
}

class UndrainableTable : public VeskTest, public testing::WithParamInterface<TableCase> {};

TEST_P(UndrainableTable, DeliverRefusesItAndStoresNothing) {
    const TableCase& c = GetParam();
    const fs::path perch = add_perch(kAgent, kSession);
    run_sql(perch, c.schema);

    const VeskRun run = deliver(kAgent, "friend", "would never be shown");
    EXPECT_EQ(run.exit_code, 1);
    EXPECT_TRUE(is_one_error_line(run.err)) << run.err;
    EXPECT_NE(run.err.find("cannot serve hook-check"), std::string::npos) << run.err;
    EXPECT_NE(run.err.find(std::string("no such column: ") + c.missing), std::string::npos)
        << run.err;
    EXPECT_EQ(run_sql(perch, "SELECT COUNT(*) FROM messages"), "0");
    EXPECT_FALSE(kit::path_exists(perch / ".has-messages"));
}

const TableCase kTableCases[] = {
    {"NoDelivered",
     "CREATE TABLE messages (id INTEGER PRIMARY KEY, from_id TEXT NOT NULL, body TEXT NOT NULL, "
     "created_at INTEGER NOT NULL, ttl_seconds INTEGER NOT NULL DEFAULT 0)",
     "delivered"},
    {"NoTtlSeconds",
     "CREATE TABLE messages (id INTEGER PRIMARY KEY, from_id TEXT NOT NULL, body TEXT NOT NULL, "
     "created_at INTEGER NOT NULL, delivered INTEGER NOT NULL DEFAULT 0)",
     "ttl_seconds"},
    {"NoId",
     "CREATE TABLE messages (from_id TEXT NOT NULL, body TEXT NOT NULL, created_at INTEGER NOT "
     "NULL, ttl_seconds INTEGER NOT NULL DEFAULT 0, delivered INTEGER NOT NULL DEFAULT 0)",
     "id"},
};

INSTANTIATE_TEST_SUITE_P(Cases, UndrainableTable, testing::ValuesIn(kTableCases),
                         [](const auto& info) { return std::string(info.param.name); });

// --- bodies against the database's length limit ----------------------------------------------

// The test build takes a smaller limit, so that the refusal is tested without gigabytes.
constexpr std::size_t kLengthLimit = 10000;

struct LengthCase {
    const char* name;
    std::size_t bytes;
    bool stored;
};

void PrintTo(const LengthCase& c, std::ostream* out) {
    *out << c.name;
}

class BodyLength : public VeskTest, public testing::WithParamInterface<LengthCase> {};

TEST_P(BodyLength, IsStoredWholeOrRefusedWithoutATrace) {
    const LengthCase& c = GetParam();
    const fs::path perch = add_perch(kAgent, kSession);
    std::string body(c.bytes, 'x');
    body.front() = '<';  // first and last bytes show a cut at either end
    body.back() = '>';

    const VeskRun run = test_build_deliver(
        kAgent, body, {{"VESK_TEST_LENGTH_LIMIT", std::to_string(kLengthLimit)}});
    if (c.stored) {
        EXPECT_EQ(run.exit_code, 0) << run.err;
        const std::vector<SpoolRow> rows = spool_rows(perch);
        ASSERT_EQ(rows.size(), 1u);
        EXPECT_EQ(rows[0].body, body);
        const VeskRun check = hook("hook-check", kSession);
        const std::vector<DecodedMessage> expected{{"tester", body}};
        EXPECT_EQ(decode_hook_output(check.out), expected);
    } else {
        EXPECT_EQ(run.exit_code, 1);
        EXPECT_TRUE(is_one_error_line(run.err)) << run.err;
        EXPECT_NE(run.err.find(std::to_string(c.bytes) + " bytes"), std::string::npos) << run.err;
        // Rolled back whole, even the table it created.
        EXPECT_EQ(run_sql(perch, "SELECT COUNT(*) FROM sqlite_master WHERE name = 'messages'"),
                  "0");
        EXPECT_FALSE(kit::path_exists(perch / ".has-messages"));
    }
}

const LengthCase kLengthCases[] = {
    {"WellUnderTheLimit", kLengthLimit / 2, true},
    {"OneByteOverTheLimit", kLengthLimit + 1, false},
    {"FarOverTheLimit", 20 * kLengthLimit, false},
};

INSTANTIATE_TEST_SUITE_P(Cases, BodyLength, testing::ValuesIn(kLengthCases),
                         [](const auto& info) { return std::string(info.param.name); });

// --- the journal that vesk leaves the spool in -----------------------------------------------

struct JournalCase {
    const char* name;
    const char* start_mode;  // set by the test before the deliver
    bool network_drive;
    const char* mode_after;
};

void PrintTo(const JournalCase& c, std::ostream* out) {
    *out << c.name;
}

class SpoolJournal : public VeskTest, public testing::WithParamInterface<JournalCase> {};

TEST_P(SpoolJournal, IsTheWriteAheadLogExceptOnANetworkDrive) {
    const JournalCase& c = GetParam();
    const fs::path perch = add_perch(kAgent, kSession);
    seed_spool_message(perch, "friend", "first", 0, 0);
    run_sql(perch, (std::string("PRAGMA journal_mode = ") + c.start_mode).c_str());

    std::vector<std::pair<std::string, std::string>> extra{
        {"VESK_TEST_NETWORK_DRIVE", c.network_drive ? "1" : "0"}};
    const VeskRun run = test_build_deliver(kAgent, "second", extra);
    EXPECT_EQ(run.exit_code, 0) << run.err;
    EXPECT_EQ(run_sql(perch, "PRAGMA journal_mode"), c.mode_after);
    EXPECT_EQ(spool_rows(perch).size(), 2u);
}

const JournalCase kJournalCases[] = {
    {"LocalFromRollback", "DELETE", false, "wal"},
    {"LocalStaysWal", "WAL", false, "wal"},
    {"NetworkFromWal", "WAL", true, "delete"},
    {"NetworkStaysRollback", "DELETE", true, "delete"},
};

INSTANTIATE_TEST_SUITE_P(Cases, SpoolJournal, testing::ValuesIn(kJournalCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace hook_test
