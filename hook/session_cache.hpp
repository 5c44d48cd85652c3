// The session cache: a JSON object from session id to agent id, kept beside the perches so that
// a hook need not read every perch's info.json on each call.
#pragma once

#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

namespace vesk {

class SessionCache {
  public:
    // The cache in `perches_folder`. A missing or unreadable file, or one that is not a JSON
    // object, is an empty cache: it only saves work, and the next store rewrites it whole.
    static SessionCache load(const std::filesystem::path& perches_folder);

    // The agent id recorded for `session_id`, when the entry is a string.
    std::optional<std::string> agent_for(std::string_view session_id) const;

    // Records `agent_id` for `session_id`, keeping every other entry. Returns false when the
    // cache held exactly this entry already.
    bool record(std::string_view session_id, std::string_view agent_id);

    // Replaces the file atomically with the compact JSON text of the cache. Fails with a
    // HookError.
    void store(const std::filesystem::path& perches_folder) const;

    // Records one entry in the cache file, keeping every entry that other hooks record at the
    // same time: under the cache's lock file it reads the file again, adds the entry, replaces
    // the file and removes the temporary files that killed runs left. Fails with a HookError,
    // also when the lock stays taken past a short wait.
    static void remember(const std::filesystem::path& perches_folder, std::string_view session_id,
                         std::string_view agent_id);

  private:
    nlohmann::ordered_json entries_ = nlohmann::ordered_json::object();
};

}  // namespace vesk
