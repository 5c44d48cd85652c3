#include "bench/bare_spool.hpp"

#include <sqlite3.h>

#include "kit/spool/spool_connection.hpp"

namespace bench {

std::string bare_seed_spool(const std::filesystem::path& perch, SeedSync sync) {
    const std::string file = (perch / "spool.db").string();
    sqlite3* db = nullptr;
    int rc = sqlite3_open_v2(
        file.c_str(), &db,
        SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX,
        nullptr);
    if (rc == SQLITE_OK) {
        sqlite3_busy_timeout(db, 5000);
        if (sync == SeedSync::off) {
            rc = sqlite3_exec(db, "PRAGMA synchronous = OFF", nullptr, nullptr, nullptr);
        }
    }
    if (rc == SQLITE_OK) {
        const std::string schema(kit::kSpoolSchemaSql);
        rc = sqlite3_exec(db, schema.c_str(), nullptr, nullptr, nullptr);
    }
    if (rc == SQLITE_OK) {
        sqlite3_stmt* insert = nullptr;
        rc = sqlite3_prepare_v2(db, kit::kSpoolInsertSql.data(),
                                static_cast<int>(kit::kSpoolInsertSql.size()), &insert, nullptr);
        if (rc == SQLITE_OK) {
            sqlite3_bind_text(insert, 1, "friend", -1, SQLITE_STATIC);
            sqlite3_bind_text(insert, 2, "Hello from integration test", -1, SQLITE_STATIC);
            sqlite3_bind_int64(insert, 3, 0);
            sqlite3_bind_int64(insert, 4, 0);
            rc = sqlite3_step(insert) == SQLITE_DONE ? SQLITE_OK : sqlite3_errcode(db);
        }
        sqlite3_finalize(insert);
    }
    std::string error = rc == SQLITE_OK ? "" : sqlite3_errmsg(db);
    sqlite3_close(db);
    return error;
}

}  // namespace bench
