// A home as the drain case leaves it for its hook run: settings, one perch, a seeded spool and
// the marker; with the copies' folder beside it removed at the end.
#pragma once

#include <filesystem>
#include <string_view>

#include "kit/core/checks.hpp"
#include "kit/files/file_io.hpp"
#include "kit/files/tree_removal.hpp"
#include "kit/perch/perch.hpp"
#include "kit/sandbox/home_snapshot.hpp"
#include "kit/sandbox/sandbox_home.hpp"
#include "kit/spool/spool_connection.hpp"

namespace bench {

inline constexpr std::string_view kDrainCaseSession = "test-session-msg-002";

class DrainCaseHome {
  public:
    DrainCaseHome() : home_(kit::create_sandbox_home()) {
        const std::filesystem::path perch =
            kit::create_perch(home_.path(), "msg-agent", kDrainCaseSession);
        kit::SpoolConnection seeding = kit::open_spool(perch);
        kit::create_spool_table(seeding);
        kit::insert_spool_message(seeding, "friend", "Hello from integration test", 0, 0);
        kit::require(kit::write_file(perch / ".has-messages", ""));
    }
    ~DrainCaseHome() { kit::remove_tree(kit::runs_folder_of(home_.path())); }
    DrainCaseHome(const DrainCaseHome&) = delete;
    DrainCaseHome& operator=(const DrainCaseHome&) = delete;

    const std::filesystem::path& path() const { return home_.path(); }

  private:
    kit::SandboxHome home_;
};

}  // namespace bench
