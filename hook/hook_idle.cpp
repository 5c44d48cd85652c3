
#include "hook/commands.hpp"
#include "hook/data_home.hpp"
#include "hook/files.hpp"
#include "hook/session_lookup.hpp"

namespace vesk {

void hook_idle(const std::vector<std::string>& arguments) {
    const SessionAgent agent = agent_of_hook_event("hook-idle", arguments);
    create_marker(agent.perch / kIdleReadyMarker);
}

}  // namespace vesk
