// From the host's session to the agent whose perch it is.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace vesk {

// VESK_SESSION_ID when set, else the "session_id" member of the JSON event that the host wrote
// to standard input. Fails with a HookError when the event is needed and is not a JSON object
// with a non-empty string "session_id".
std::string session_id_from(std::string_view event_text);

struct SessionAgent {
    std::string agent_id;
    std::filesystem::path perch;
};

// The agent whose perch's info.json names `session_id`. The session cache is asked first and
// trusted only while that perch still names the session; otherwise every perch is read. The
// answer is recorded in the cache. The session id is only ever compared, never used as a path.
// Fails with a HookError when no perch names the session.
SessionAgent find_session_agent(const std::filesystem::path& perches_folder,
                                std::string_view session_id);

// What a hook command starts with: it reads the host's whole event first (the host writes it
// before it reads any output), refuses `arguments` (a hook command takes none) and finds the
// session's agent in the data home.
SessionAgent agent_of_hook_event(std::string_view command,
                                 const std::vector<std::string>& arguments);

}  // namespace vesk
