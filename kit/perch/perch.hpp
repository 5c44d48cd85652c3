// The agent's folder in a sandbox home.
#pragma once

#include <cstdint>
#include <filesystem>
#include <source_location>
#include <string>
#include <string_view>

namespace kit {

// Places agent `agent_id` with session `session_id` in `home`: home/.kvt/veskery/<agent_id> with
// an empty "inbox", "info.json" and an empty "ready". Returns the perch path. Existing files in
// the perch other than those two stay. Stops the case when a step fails.
std::filesystem::path create_perch(const std::filesystem::path& home, std::string_view agent_id,
                                   std::string_view session_id,
                                   std::source_location where = std::source_location::current());

// The text of "info.json" for an agent in a check program with process id `pid`.
std::string perch_info_text(std::string_view agent_id, std::string_view session_id,
                            std::uint32_t pid);

// This process's id, as the operating system reports it.
std::uint32_t current_process_id();

}  // namespace kit
