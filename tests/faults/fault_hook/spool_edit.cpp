#include "tests/faults/fault_hook/spool_edit.hpp"

#include <sqlite3.h>

#include <memory>
#include <stdexcept>
#include <string>

#include "kit/files/path_text.hpp"

namespace fault_hook {
namespace {

struct Closer {
    void operator()(sqlite3* db) const { sqlite3_close(db); }
};
using Connection = std::unique_ptr<sqlite3, Closer>;

}  // namespace

int edit_spool(const std::filesystem::path& perch, std::string_view sql) {
    const std::string file = kit::path_to_utf8(perch / "spool.db");
    sqlite3* raw = nullptr;
    const int rc = sqlite3_open_v2(file.c_str(), &raw, SQLITE_OPEN_READWRITE, nullptr);
    const Connection db(raw);  // owns the handle even when opening failed
    if (rc != SQLITE_OK) {
        throw std::runtime_error(file + ": " + (raw ? sqlite3_errmsg(raw) : sqlite3_errstr(rc)));
    }
    sqlite3_busy_timeout(db.get(), 5000);
    const std::string statement(sql);
    if (sqlite3_exec(db.get(), statement.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK) {
        throw std::runtime_error(statement + ": " + sqlite3_errmsg(db.get()));
    }
    return sqlite3_changes(db.get());
}

}  // namespace fault_hook
