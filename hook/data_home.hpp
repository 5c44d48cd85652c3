// Where the hook keeps its data: the data home, the folder of perches and one agent's perch.
#pragma once

#include <filesystem>
#include <string_view>

namespace vesk {

// The marker files and the spool inside a perch.
inline constexpr std::string_view kIdleReadyMarker = ".idle-ready";
inline constexpr std::string_view kHasMessagesMarker = ".has-messages";
inline constexpr std::string_view kSpoolFileName = "spool.db";
inline constexpr std::string_view kPerchInfoFileName = "info.json";
// Beside the perches, mapping session ids to agent ids.
inline constexpr std::string_view kSessionCacheFileName = ".session-cache";

// KVT_HOME when set, else ".kvt" under HOME, else under USERPROFILE; made absolute, so that no
// later path can be mistaken for a database URI or depend on a working directory change. Fails
// with a HookError when none of the three is set.
std::filesystem::path data_home();

// <data home>/veskery: the folder that holds every perch.
std::filesystem::path perches_folder(const std::filesystem::path& data_home);

// <perches folder>/<agent id>. `agent_id` must have passed is_valid_agent_id.
std::filesystem::path perch_path(const std::filesystem::path& perches_folder,
                                 std::string_view agent_id);

}  // namespace vesk
