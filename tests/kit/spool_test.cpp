// The spool database as the cases seed and inspect it.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cstdint>
#include <filesystem>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "kit/core/checks.hpp"
#include "kit/files/directories.hpp"
#include "kit/files/native_files.hpp"
#include "kit/files/path_text.hpp"
#include "kit/perch/perch.hpp"
#include "kit/sandbox/sandbox_home.hpp"
#include "kit/spool/spool_connection.hpp"
#include "tests/kit/kit_fixture.hpp"

#ifdef __linux__
#include <fcntl.h>
#include <sys/mount.h>

#include <cerrno>
#include <cstring>

#include "tests/kit/mount_namespace.hpp"
#endif

namespace {

namespace fs = std::filesystem;

// Runs one SQL statement on the spool outside the kit, to set up or look at rows.
void execute(kit::SpoolConnection& spool, const char* sql) {
    char* error = nullptr;
    if (sqlite3_exec(spool.handle(), sql, nullptr, nullptr, &error) != SQLITE_OK) {
        const std::string text = error != nullptr ? error : "?";
        sqlite3_free(error);
        kit::fail_setup(text);
    }
}

std::string single_row(kit::SpoolConnection& spool, const char* sql) {
    sqlite3_stmt* stmt = nullptr;
    sqlite3_prepare_v2(spool.handle(), sql, -1, &stmt, nullptr);
    std::string row;
    if (stmt != nullptr && sqlite3_step(stmt) == SQLITE_ROW) {
        for (int i = 0; i < sqlite3_column_count(stmt); ++i) {
            const auto* text = sqlite3_column_text(stmt, i);
            row.append(i ? "|" : "").append(text ? reinterpret_cast<const char*>(text) : "NULL");
        }
    }
    sqlite3_finalize(stmt);
    return row;
}

class Spool : public testing::Test {
  protected:
    // Runs `body` with a fresh home and perch, as a case.
    kit::CaseRecord with_perch(const std::function<void(const fs::path&)>& body) {
        return kit::run_case([&] {
            const kit::SandboxHome home = kit::create_sandbox_home();
            body(kit::create_perch(home.path(), "msg-agent", "test-session-msg-002"));
        });
    }
    void expect_passes(const std::function<void(const fs::path&)>& body) {
        const kit::CaseRecord outcome = with_perch(body);
        EXPECT_TRUE(outcome.passed()) << outcome.stop_message;
    }
    void expect_generic_stop(const std::function<void(const fs::path&)>& body,
                             std::string_view description) {
        const kit::CaseRecord outcome = with_perch(body);
        ASSERT_FALSE(outcome.passed());
        EXPECT_EQ(outcome.stop_message,
                  std::string(kit::kUnexpectedFailure) + ": " + std::string(description));
    }
};

// Each statement runs here on a bare in-memory database, so a changed column, default, binding
// or filter shows as what the database did rather than as a changed text.
class SpoolStatements : public testing::Test {
  protected:
    void SetUp() override {
        sqlite3* db = nullptr;
        ASSERT_EQ(sqlite3_open_v2(":memory:", &db, SQLITE_OPEN_READWRITE, nullptr), SQLITE_OK);
        database_ = kit::SpoolConnection(db);
        ASSERT_EQ(run(kit::kSpoolSchemaSql), SQLITE_OK) << sqlite3_errmsg(database_.handle());
    }
    int run(std::string_view sql) {
        const std::string text(sql);
        return sqlite3_exec(database_.handle(), text.c_str(), nullptr, nullptr, nullptr);
    }
    // Runs the insert statement with its four parameters bound as the kit binds them.
    void insert(const char* from, const char* body, std::int64_t created_at, std::int64_t ttl) {
        sqlite3_stmt* stmt = nullptr;
        ASSERT_EQ(sqlite3_prepare_v2(database_.handle(), kit::kSpoolInsertSql.data(),
                                     static_cast<int>(kit::kSpoolInsertSql.size()), &stmt, nullptr),
                  SQLITE_OK);
        EXPECT_EQ(sqlite3_bind_parameter_count(stmt), 4);
        sqlite3_bind_text(stmt, 1, from, -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(stmt, 2, body, -1, SQLITE_TRANSIENT);
        sqlite3_bind_int64(stmt, 3, created_at);
        sqlite3_bind_int64(stmt, 4, ttl);
        EXPECT_EQ(sqlite3_step(stmt), SQLITE_DONE) << sqlite3_errmsg(database_.handle());
        sqlite3_finalize(stmt);
    }
    std::string count(std::string_view sql) {
        return single_row(database_, std::string(sql).c_str());
    }

    kit::SpoolConnection database_;
};

TEST_F(SpoolStatements, SchemaMakesTheColumnsTheHookReads) {
    std::string columns;
    sqlite3_stmt* stmt = nullptr;
    ASSERT_EQ(
        sqlite3_prepare_v2(database_.handle(), "PRAGMA table_info(messages)", -1, &stmt, nullptr),
        SQLITE_OK);
    while (sqlite3_step(stmt) == SQLITE_ROW) {
        for (int i = 0; i < sqlite3_column_count(stmt); ++i) {
            const auto* text = sqlite3_column_text(stmt, i);
            columns.append(i ? "|" : "")
                .append(text ? reinterpret_cast<const char*>(text) : "NULL");
        }
        columns.append("\n");
    }
    sqlite3_finalize(stmt);
    EXPECT_EQ(columns,
              "0|id|INTEGER|0|NULL|1\n"
              "1|from_id|TEXT|1|NULL|0\n"
              "2|body|TEXT|1|NULL|0\n"
              "3|created_at|INTEGER|1|NULL|0\n"
              "4|ttl_seconds|INTEGER|1|0|0\n"
              "5|delivered|INTEGER|1|0|0\n");
    // AUTOINCREMENT is what makes SQLite keep this table.
    EXPECT_EQ(
        single_row(database_, "SELECT name FROM sqlite_master WHERE name = 'sqlite_sequence'"),
        "sqlite_sequence");
    // Running it again on an existing table is harmless.
    EXPECT_EQ(run(kit::kSpoolSchemaSql), SQLITE_OK) << sqlite3_errmsg(database_.handle());
}

TEST_F(SpoolStatements, InsertBindsSenderBodyTimeAndTtlAndLeavesTheRowPending) {
    insert("friend", "Hello", 1734567890, 60);
    insert("other", "", 0, 0);
    EXPECT_EQ(single_row(database_, "SELECT * FROM messages WHERE id = 1"),
              "1|friend|Hello|1734567890|60|0");
    EXPECT_EQ(single_row(database_, "SELECT * FROM messages WHERE id = 2"), "2|other||0|0|0");
}

TEST_F(SpoolStatements, CountsSelectOnlyTheirOwnDeliveredValue) {
    for (int i = 0; i < 6; ++i) {
        insert("a", "b", 0, 0);
    }
    ASSERT_EQ(run("UPDATE messages SET delivered = 1 WHERE id IN (1, 2)"), SQLITE_OK);
    ASSERT_EQ(run("UPDATE messages SET delivered = 2 WHERE id = 3"), SQLITE_OK);
    ASSERT_EQ(run("UPDATE messages SET delivered = -1 WHERE id = 4"), SQLITE_OK);
    EXPECT_EQ(count(kit::kSpoolCountDeliveredSql), "2");
    EXPECT_EQ(count(kit::kSpoolCountPendingSql), "2");
}

TEST_F(Spool, NewFileGetsTheTableAndNoRow) {
    expect_passes([](const fs::path& perch) {
        EXPECT_FALSE(fs::exists(perch / "spool.db"));
        kit::SpoolConnection spool = kit::open_spool(perch);
        kit::create_spool_table(spool);
        EXPECT_TRUE(fs::exists(perch / "spool.db"));
        EXPECT_EQ(kit::count_pending_messages(spool), 0);
        EXPECT_EQ(kit::count_delivered_messages(spool), 0);
        EXPECT_EQ(single_row(spool, "SELECT sql FROM sqlite_master WHERE name = 'messages'"),
                  // SQLite keeps the statement's text without the IF NOT EXISTS clause.
                  "CREATE TABLE messages" +
                      std::string(kit::kSpoolSchemaSql.substr(
                          std::string_view("CREATE TABLE IF NOT EXISTS messages").size())));
    });
}

TEST_F(Spool, OneInsertIsOnePendingRowWithIdOne) {
    expect_passes([](const fs::path& perch) {
        {
            kit::SpoolConnection spool = kit::open_spool(perch);
            kit::create_spool_table(spool);
            kit::insert_spool_message(spool, "friend", "Hello from integration test", 0, 0);
        }
        kit::SpoolConnection spool = kit::open_spool(perch);
        EXPECT_EQ(kit::count_pending_messages(spool), 1);
        EXPECT_EQ(kit::count_delivered_messages(spool), 0);
        EXPECT_EQ(single_row(spool, "SELECT * FROM messages"),
                  "1|friend|Hello from integration test|0|0|0");
    });
}

TEST_F(Spool, SchemaTwiceKeepsRows) {
    expect_passes([](const fs::path& perch) {
        kit::SpoolConnection spool = kit::open_spool(perch);
        kit::create_spool_table(spool);
        kit::insert_spool_message(spool, "a", "b", 5, 6);
        kit::create_spool_table(spool);
        EXPECT_EQ(kit::count_pending_messages(spool), 1);
    });
}

TEST_F(Spool, CountsSeeOnlyZeroAndOne) {
    expect_passes([](const fs::path& perch) {
        kit::SpoolConnection spool = kit::open_spool(perch);
        kit::create_spool_table(spool);
        for (int i = 0; i < 4; ++i) {
            kit::insert_spool_message(spool, "a", "b", 0, 0);
        }
        execute(spool, "UPDATE messages SET delivered = 2 WHERE id = 1");
        execute(spool, "UPDATE messages SET delivered = 1 WHERE id IN (2, 3)");
        EXPECT_EQ(kit::count_delivered_messages(spool), 2);
        EXPECT_EQ(kit::count_pending_messages(spool), 1);
    });
}

TEST_F(Spool, FileThatIsNotADatabaseStops) {
    expect_generic_stop(
        [](const fs::path& perch) {
            kit::require(kit::write_file(perch / "spool.db", std::string(4096, 'x')));
            kit::SpoolConnection spool = kit::open_spool(perch);
            kit::create_spool_table(spool);
        },
        "file is not a database");
}

TEST_F(Spool, CountWithoutTheTableStops) {
    expect_generic_stop(
        [](const fs::path& perch) {
            kit::SpoolConnection spool = kit::open_spool(perch);
            kit::count_delivered_messages(spool);
        },
        "no such table: messages");
}

TEST_F(Spool, SpoolThatIsAFolderCannotBeOpened) {
    const kit::CaseRecord outcome = with_perch([](const fs::path& perch) {
        fs::create_directory(perch / "spool.db");
        kit::SpoolConnection spool = kit::open_spool(perch);
        kit::create_spool_table(spool);
    });
    ASSERT_FALSE(outcome.passed());
    EXPECT_TRUE(outcome.stop_message.starts_with(std::string(kit::kUnexpectedFailure) + ": "))
        << outcome.stop_message;
}

// The seeding connection sets no pragma: the spool it leaves, and the connection itself, keep
// SQLite's defaults, so the hook meets the spool as any SQLite user makes it.
TEST_F(Spool, SeedingKeepsTheLibraryDefaults) {
    expect_passes([](const fs::path& perch) {
        // A connection of SQLite's own default file layer, which the kit's spool file layer
        // wraps: the file it writes must be one that any SQLite user reads.
        std::string default_synchronous;
        {
            sqlite3* plain = nullptr;
            ASSERT_EQ(sqlite3_open_v2(":memory:", &plain, SQLITE_OPEN_READWRITE, nullptr),
                      SQLITE_OK);
            kit::SpoolConnection untouched(plain);
            default_synchronous = single_row(untouched, "PRAGMA synchronous");
        }
        {
            kit::SpoolConnection seeding = kit::open_spool(perch);
            kit::create_spool_table(seeding);
            kit::insert_spool_message(seeding, "friend", "Hello from integration test", 0, 0);
            EXPECT_EQ(single_row(seeding, "PRAGMA synchronous"), default_synchronous);
            EXPECT_EQ(single_row(seeding, "PRAGMA journal_mode"), "delete");
        }
        kit::SpoolConnection inspection = kit::open_spool(perch);
        EXPECT_EQ(single_row(inspection, "PRAGMA synchronous"), default_synchronous);
        EXPECT_EQ(single_row(inspection, "PRAGMA journal_mode"), "delete");
        EXPECT_EQ(single_row(inspection, "SELECT from_id, delivered FROM messages"), "friend|0");

        sqlite3* plain = nullptr;
        const std::string file = (perch / "spool.db").string();
        ASSERT_EQ(sqlite3_open_v2(file.c_str(), &plain, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
        kit::SpoolConnection reader(plain);
        EXPECT_EQ(single_row(reader, "PRAGMA integrity_check"), "ok");
        EXPECT_EQ(single_row(reader, "SELECT from_id, delivered FROM messages"), "friend|0");
    });
}

// A folder in `perch` deep enough that the spool's path in it is about 3000 bytes: far past the
// 512 bytes that SQLite's own POSIX file layer takes for a database and its journal, and past
// Windows' classic 260 characters, well inside what either system takes.
fs::path deep_folder(const fs::path& perch) {
    fs::path folder = perch;
    while (kit::path_to_utf8(folder / "spool.db").size() < 3000) {
        folder /= std::string(200, 'd');
    }
    kit::require(kit::make_directories(folder));
    return folder;
}

// The stop of an open_spool that SQLite refused for the length, `length`, of the spool's path:
// the database's words, the length, and then `why`.
std::string length_stop(std::size_t length, std::string_view why) {
    return std::string(kit::kUnexpectedFailure) +
           ": unable to open database file: the spool's path is " + std::to_string(length) +
           std::string(why);
}

// The names in `folder`, through the kit's listing: the library's directory iterator misreads
// folders this long on Windows.
std::set<std::string> names_in(const fs::path& folder) {
    std::set<std::string> names;
    std::error_code error;
    kit::DirectoryReader reader(folder, error);
    kit::DirectoryEntry entry;
    while (!error && reader.next(entry, error) == kit::DirectoryReader::Result::entry) {
        names.insert(kit::name_to_utf8(entry.name).value_or("?"));
    }
    EXPECT_FALSE(error) << error.message();
    return names;
}

// Seeding and inspecting at that depth, in the journal mode the kit seeds in and in the one the
// stand-in hook leaves behind, whose log and shared memory are opened by name as well.
struct DeepSpool {
    const char* name;
    const char* journal_mode;  // set on the seeding connection before the table
    const char* expected_mode;
};

class DeepSpools : public Spool, public testing::WithParamInterface<DeepSpool> {};

TEST_P(DeepSpools, SeedAndInspectAtAPathFarPastSQLitesOwnLimit) {
    expect_passes([](const fs::path& perch) {
        const fs::path folder = deep_folder(perch);
        {
            kit::SpoolConnection spool = kit::open_spool(folder);
            EXPECT_EQ(single_row(spool, GetParam().journal_mode), GetParam().expected_mode);
            kit::create_spool_table(spool);
            kit::insert_spool_message(spool, "friend", "Hello from far away", 0, 0);
        }
        {
            kit::SpoolConnection spool = kit::open_spool(folder);
            execute(spool, "UPDATE messages SET delivered = 1");
            EXPECT_EQ(kit::count_delivered_messages(spool), 1);
            EXPECT_EQ(kit::count_pending_messages(spool), 0);
            EXPECT_EQ(single_row(spool, "SELECT from_id, body FROM messages"),
                      "friend|Hello from far away");
        }
        // Journal, log and shared memory were made and removed beside the file, by their names.
        EXPECT_EQ(names_in(folder), std::set<std::string>{"spool.db"});
    });
}

INSTANTIATE_TEST_SUITE_P(JournalModes, DeepSpools,
                         testing::Values(DeepSpool{"Rollback", "PRAGMA journal_mode", "delete"},
                                         DeepSpool{"WriteAheadLog", "PRAGMA journal_mode = WAL",
                                                   "wal"}),
                         [](const auto& info) { return std::string(info.param.name); });

#ifdef _WIN32
// SQLite's Windows long-path layer takes 65534 bytes of UTF-8, less the journal's suffix, where
// the system takes 32767 UTF-16 characters: a path between the two is refused with the cause and
// the limit named. Nothing need exist there for SQLite to refuse the name.
TEST_F(Spool, PathPastSQLitesWindowsLimitNamesTheCauseAndTheLimit) {
    std::size_t length = 0;
    const kit::CaseRecord outcome = with_perch([&](const fs::path& perch) {
        fs::path folder = perch;
        const std::u8string cjk = u8"\u6587\u4ef6\u5939";  // three bytes each in UTF-8
        std::u8string name;
        while (name.size() < 240) {
            name += cjk;
        }
        while (kit::path_to_utf8(kit::long_path(folder / "spool.db")).size() <= 66000) {
            folder /= name;
        }
        length = kit::path_to_utf8(kit::long_path(folder / "spool.db")).size();
        kit::SpoolConnection spool = kit::open_spool(folder);
    });
    ASSERT_FALSE(outcome.passed());
    EXPECT_EQ(outcome.stop_message,
              length_stop(length,
                          " bytes in UTF-8, more than the 65526 that SQLite's file "
                          "layer takes"));
}
#endif

#ifdef __linux__
// The descriptors of this process, each with what it names.
std::vector<std::pair<int, fs::path>> open_descriptors() {
    std::vector<std::pair<int, fs::path>> found;
    for (const auto& entry : fs::directory_iterator("/proc/self/fd")) {
        std::error_code error;
        const fs::path target = fs::read_symlink(entry.path(), error);
        if (!error) {  // the listing's own descriptor is gone by now
            found.emplace_back(std::stoi(entry.path().filename().string()), target);
        }
    }
    return found;
}

// The folder through which a long path is opened is held by the connection alone, closed on exec
// like the spool's own files, so that no hook that another case starts inherits it, and closed
// with the connection.
TEST_F(Spool, TheFolderOfALongPathIsClosedOnExecAndWithTheConnection) {
    expect_passes([](const fs::path& perch) {
        const fs::path folder = deep_folder(perch);
        const std::size_t before = open_descriptors().size();
        {
            kit::SpoolConnection spool = kit::open_spool(folder);
            kit::create_spool_table(spool);
            bool held = false;
            for (const auto& [fd, target] : open_descriptors()) {
                if (target == folder || target.parent_path() == folder) {
                    held |= target == folder;
                    EXPECT_NE(fcntl(fd, F_GETFD) & FD_CLOEXEC, 0) << fd << " -> " << target;
                }
            }
            EXPECT_TRUE(held) << "no descriptor of the folder";
        }
        EXPECT_EQ(open_descriptors().size(), before);
    });
}

// /proc hidden under an empty file system for as long as this lives (in a mount namespace).
class HiddenProc {
  public:
    HiddenProc() : hidden_(mount("none", "/proc", "tmpfs", 0, nullptr) == 0) {
        EXPECT_TRUE(hidden_) << "mount -t tmpfs none /proc: " << std::strerror(errno);
    }
    ~HiddenProc() {
        if (hidden_) {
            EXPECT_EQ(umount2("/proc", MNT_DETACH), 0) << std::strerror(errno);
        }
    }
    HiddenProc(const HiddenProc&) = delete;
    HiddenProc& operator=(const HiddenProc&) = delete;

  private:
    bool hidden_;
};

// Without /proc a path longer than SQLite's own layer takes cannot be reached: the stop names
// the length, the limit and what is missing.
class SpoolWithoutProc : public kit_test::MountNamespaceTest {};

TEST_F(SpoolWithoutProc, LongPathNamesTheCauseAndTheLimit) {
    if (!inside()) {
        return;
    }
    std::size_t length = 0;
    const kit::CaseRecord outcome = kit::run_case([&] {
        const kit::SandboxHome home = kit::create_sandbox_home();
        const fs::path folder = deep_folder(home.path());
        length = kit::path_to_utf8(folder / "spool.db").size();
        const HiddenProc hidden;  // back before the home goes
        kit::SpoolConnection spool = kit::open_spool(folder);
    });
    ASSERT_FALSE(outcome.passed());
    EXPECT_EQ(outcome.stop_message,
              length_stop(length,
                          " bytes, more than the 504 that SQLite's file layer takes, and "
                          "/proc/self/fd/, through which a longer one is opened, cannot "
                          "be used"));
}
#endif

}  // namespace
