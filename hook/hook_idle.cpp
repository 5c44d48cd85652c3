#include <string>

#include "hook/commands.hpp"
#include "hook/data_home.hpp"
#include "hook/files.hpp"
#include "hook/hook_error.hpp"
#include "hook/session_lookup.hpp"
#include "hook/standard_streams.hpp"

namespace vesk {

void hook_idle(const std::vector<std::string>& arguments) {
    // Read the whole event first: the host writes it before it reads any output.
    const std::string event = read_standard_input();
    if (!arguments.empty()) {
        fail("hook-idle takes no arguments");
    }
    const SessionAgent agent =
        find_session_agent(perches_folder(data_home()), session_id_from(event));
    create_marker(agent.perch / kIdleReadyMarker);
}

}  // namespace vesk
