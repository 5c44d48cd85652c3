// A throw-away home for running the built vesk, and what the tests read back from it.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kit/process/child_process.hpp"
#include "kit/sandbox/sandbox_home.hpp"

namespace hook_test {

// What one run of vesk yielded, as raw bytes.
struct VeskRun {
    std::string out;
    std::string err;
    std::int32_t exit_code = -1;
};

// The environment a run gets. An empty value reads to vesk as an unset variable, which is how a
// test takes one away: a child can only be given variables, not spared them.
struct VeskEnvironment {
    std::string kvt_home;
    std::string home;
    std::string user_profile;
    std::string session_id;
    // More variables, such as the test build's VESK_FAULT_POINT and VESK_TEST_*.
    std::vector<std::pair<std::string, std::string>> extra = {};
    // Runs the test build of vesk, whose fault points and test settings are live.
    bool test_build = false;
    // Runs vesk without the permission override that root has (Linux), so that permission bits
    // stop it as they stop any other user. See can_obey_permissions().
    bool obey_permissions = false;
    // A program and its arguments that run vesk, such as a tracer: vesk's path and arguments
    // follow them.
    std::vector<std::string> run_under = {};
};

// Whether vesk can be run with `obey_permissions`: as root on Linux, through setpriv. Another
// user obeys permission bits anyway.
bool can_obey_permissions();

// Runs vesk with `arguments`, writes `input` to its standard input and collects the outcome.
// Throws std::runtime_error when the child cannot be started or collected.
VeskRun run_vesk(const VeskEnvironment& environment, const std::vector<std::string>& arguments,
                 std::string_view input);

// Starts vesk as run_vesk() does, writes `input` and closes its standard input, but leaves the
// output unread: the caller collects it, or lets it stall.
kit::ChildProcess start_vesk(const VeskEnvironment& environment,
                             const std::vector<std::string>& arguments, std::string_view input);

// The hook event that the host writes for `command`.
std::string hook_event(std::string_view command, std::string_view session_id);

// True when `text` is one line that starts with "vesk: ", as every error report must be.
bool is_one_error_line(std::string_view text);

// Every file and folder under `root`, by relative path, with the bytes of each file; a folder
// maps to "<dir>". Two equal snapshots mean nothing was written.
std::map<std::string, std::string> snapshot(const std::filesystem::path& root);

// One row of a spool's table "messages".
struct SpoolRow {
    std::int64_t id = 0;
    std::string from_id;
    std::string body;
    std::int64_t created_at = 0;
    std::int64_t ttl_seconds = 0;
    std::int64_t delivered = 0;
};

// All rows of perch/spool.db in id order. Throws std::runtime_error on a database error.
std::vector<SpoolRow> spool_rows(const std::filesystem::path& perch);

// Inserts a row with the kit's own statement, as another writer of the spool would.
void seed_spool_message(const std::filesystem::path& perch, std::string_view from_id,
                        std::string_view body, std::int64_t created_at, std::int64_t ttl_seconds);

std::string read_bytes(const std::filesystem::path& path);
void write_bytes(const std::filesystem::path& path, std::string_view bytes);

// A sandbox home made by the kit, with the standard environment pointing vesk at it.
class VeskTest : public testing::Test {
  protected:
    VeskTest();

    const std::filesystem::path& home() const { return home_.path(); }
    std::filesystem::path data_home() const { return home() / ".kvt"; }
    std::filesystem::path perches() const { return data_home() / "veskery"; }

    // Places an agent with the kit's create_perch and returns its perch.
    std::filesystem::path add_perch(std::string_view agent_id, std::string_view session_id);

    // HOME, USERPROFILE and KVT_HOME for this home, and `session_id` as VESK_SESSION_ID.
    VeskEnvironment environment(std::string_view session_id = "") const;

    // A hook command as the host runs it: the session in the environment and in the event.
    VeskRun hook(std::string_view command, std::string_view session_id) const;
    VeskRun deliver(std::string_view agent_id, std::string_view sender,
                    std::string_view body) const;
    // The same, run by the test build with `extra` variables.
    VeskRun test_build_hook(std::string_view command, std::string_view session_id,
                            std::vector<std::pair<std::string, std::string>> extra,
                            bool obey_permissions = false) const;
    VeskRun test_build_deliver(std::string_view agent_id, std::string_view body,
                               std::vector<std::pair<std::string, std::string>> extra,
                               bool obey_permissions = false) const;

  private:
    kit::SandboxHome home_;
};

}  // namespace hook_test
