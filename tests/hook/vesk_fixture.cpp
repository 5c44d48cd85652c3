#include "tests/hook/vesk_fixture.hpp"

#include <sqlite3.h>

#include <memory>
#ifndef _WIN32
#include <unistd.h>
#endif
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <utility>

#include "kit/core/hook_exe_path.hpp"
#include "kit/core/stop.hpp"
#include "kit/files/file_io.hpp"
#include "kit/files/path_text.hpp"
#include "kit/perch/perch.hpp"
#include "kit/process/child_process.hpp"
#include "kit/spool/spool_connection.hpp"

namespace hook_test {
namespace fs = std::filesystem;
namespace {

// The kit's fixtures stop a case by throwing kit::CaseStop, which is no std::exception; here a
// stop turns into an exception that GoogleTest reports with its message.
template <class Step>
auto kit_step(Step step) -> decltype(step()) {
    try {
        return step();
    } catch (const kit::CaseStop& stop) {
        throw std::runtime_error("kit step stopped: " + stop.message);
    }
}

void require(std::error_code error, const std::string& what) {
    if (error) {
        throw std::runtime_error(what + ": " + error.message());
    }
}

#ifndef _WIN32
// util-linux, which every Debian system has.
constexpr const char* kSetpriv = "/usr/bin/setpriv";
#endif

struct DatabaseCloser {
    void operator()(sqlite3* db) const { sqlite3_close(db); }
};
struct StatementFinalizer {
    void operator()(sqlite3_stmt* stmt) const { sqlite3_finalize(stmt); }
};

}  // namespace

kit::ChildProcess start_vesk(const VeskEnvironment& environment,
                             const std::vector<std::string>& arguments, std::string_view input) {
    kit::ChildSpec request{
        environment.test_build ? fs::path(VESK_FAULTS_PATH) : kit::hook_exe_path(),
        arguments,
        {{"HOME", environment.home},
         {"USERPROFILE", environment.user_profile},
         {"KVT_HOME", environment.kvt_home},
         {"VESK_SESSION_ID", environment.session_id}}};
    for (const auto& [name, value] : environment.extra) {
        request.extra_env.push_back({name, value});
    }
#ifndef _WIN32
    if (environment.obey_permissions) {
        // Without these two capabilities in its bounding set, root's permission checks are those
        // of the files' owner, so a read-only spool or folder stops vesk.
        request.args.insert(request.args.begin(), {"--bounding-set=-dac_override,-dac_read_search",
                                                   "--", request.program.string()});
        request.program = kSetpriv;
    }
#endif
    if (!environment.run_under.empty()) {
        request.args.insert(request.args.begin(), request.program.string());
        request.args.insert(request.args.begin(), environment.run_under.begin() + 1,
                            environment.run_under.end());
        request.program = environment.run_under.front();
    }
    kit::ChildProcess child;
    require(child.start(request), "cannot start vesk");
    if (!input.empty()) {
        require(child.write_input(input), "cannot write to vesk");
    }
    child.close_input();
    return child;
}

VeskRun run_vesk(const VeskEnvironment& environment, const std::vector<std::string>& arguments,
                 std::string_view input) {
    kit::ChildProcess child = start_vesk(environment, arguments, input);
    kit::ChildOutput output;
    require(child.collect(output), "cannot collect vesk");
    return {std::move(output.out), std::move(output.err), output.exit_code};
}

bool can_obey_permissions() {
#ifdef _WIN32
    return false;
#else
    return ::geteuid() != 0 || ::access(kSetpriv, X_OK) == 0;
#endif
}

std::string hook_event(std::string_view command, std::string_view session_id) {
    nlohmann::ordered_json event;
    event["session_id"] = session_id;
    if (command == "hook-idle") {
        event["hook_event_name"] = "Stop";
    }
    return event.dump();
}

bool is_one_error_line(std::string_view text) {
    return text.starts_with("vesk: ") && text.size() > 6 && text.find('\n') == text.size() - 1;
}

std::map<std::string, std::string> snapshot(const fs::path& root) {
    std::map<std::string, std::string> entries;
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        const std::string name = kit::path_to_utf8(fs::relative(entry.path(), root));
        entries[name] = entry.is_directory() ? "<dir>" : read_bytes(entry.path());
    }
    return entries;
}

std::vector<SpoolRow> spool_rows(const fs::path& perch) {
    const std::string file = kit::path_to_utf8(perch / "spool.db");
    sqlite3* raw = nullptr;
    const int rc = sqlite3_open_v2(file.c_str(), &raw, SQLITE_OPEN_READONLY, nullptr);
    const std::unique_ptr<sqlite3, DatabaseCloser> db(raw);
    if (rc != SQLITE_OK) {
        throw std::runtime_error("cannot open " + file);
    }
    sqlite3_stmt* raw_stmt = nullptr;
    sqlite3_prepare_v2(db.get(),
                       "SELECT id, from_id, body, created_at, ttl_seconds, delivered FROM messages "
                       "ORDER BY id",
                       -1, &raw_stmt, nullptr);
    const std::unique_ptr<sqlite3_stmt, StatementFinalizer> stmt(raw_stmt);
    if (!stmt) {
        throw std::runtime_error(sqlite3_errmsg(db.get()));
    }
    std::vector<SpoolRow> rows;
    int step = SQLITE_OK;
    while ((step = sqlite3_step(stmt.get())) == SQLITE_ROW) {
        const auto text = [&](int column) {
            return std::string(
                reinterpret_cast<const char*>(sqlite3_column_text(stmt.get(), column)),
                static_cast<std::size_t>(sqlite3_column_bytes(stmt.get(), column)));
        };
        rows.push_back({sqlite3_column_int64(stmt.get(), 0), text(1), text(2),
                        sqlite3_column_int64(stmt.get(), 3), sqlite3_column_int64(stmt.get(), 4),
                        sqlite3_column_int64(stmt.get(), 5)});
    }
    if (step != SQLITE_DONE) {
        throw std::runtime_error(sqlite3_errmsg(db.get()));
    }
    return rows;
}

void seed_spool_message(const fs::path& perch, std::string_view from_id, std::string_view body,
                        std::int64_t created_at, std::int64_t ttl_seconds) {
    kit_step([&] {
        kit::SpoolConnection spool = kit::open_spool(perch);
        kit::create_spool_table(spool);
        kit::insert_spool_message(spool, from_id, body, created_at, ttl_seconds);
    });
}

std::string read_bytes(const fs::path& path) {
    std::string bytes;
    require(kit::read_file(path, bytes), "cannot read " + kit::path_to_utf8(path));
    return bytes;
}

void write_bytes(const fs::path& path, std::string_view bytes) {
    require(kit::write_file(path, bytes), "cannot write " + kit::path_to_utf8(path));
}

VeskTest::VeskTest() : home_(kit_step([] { return kit::create_sandbox_home(); })) {}

fs::path VeskTest::add_perch(std::string_view agent_id, std::string_view session_id) {
    return kit_step([&] { return kit::create_perch(home(), agent_id, session_id); });
}

VeskEnvironment VeskTest::environment(std::string_view session_id) const {
    return {kit::path_to_utf8(data_home()), kit::path_to_utf8(home()), kit::path_to_utf8(home()),
            std::string(session_id)};
}

VeskRun VeskTest::hook(std::string_view command, std::string_view session_id) const {
    return run_vesk(environment(session_id), {std::string(command)},
                    hook_event(command, session_id));
}

VeskRun VeskTest::deliver(std::string_view agent_id, std::string_view sender,
                          std::string_view body) const {
    return run_vesk(environment(), {"deliver", std::string(agent_id), std::string(sender)}, body);
}

VeskRun VeskTest::test_build_hook(std::string_view command, std::string_view session_id,
                                  std::vector<std::pair<std::string, std::string>> extra,
                                  bool obey_permissions) const {
    VeskEnvironment variables = environment(session_id);
    variables.extra = std::move(extra);
    variables.test_build = true;
    variables.obey_permissions = obey_permissions;
    return run_vesk(variables, {std::string(command)}, hook_event(command, session_id));
}

VeskRun VeskTest::test_build_deliver(std::string_view agent_id, std::string_view body,
                                     std::vector<std::pair<std::string, std::string>> extra,
                                     bool obey_permissions) const {
    VeskEnvironment variables = environment();
    variables.extra = std::move(extra);
    variables.test_build = true;
    variables.obey_permissions = obey_permissions;
    return run_vesk(variables, {"deliver", std::string(agent_id), "tester"}, body);
}

}  // namespace hook_test
