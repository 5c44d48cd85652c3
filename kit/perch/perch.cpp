#include "kit/perch/perch.hpp"

#include <nlohmann/json.hpp>

#include "kit/core/checks.hpp"
#include "kit/files/directories.hpp"
#include "kit/files/file_io.hpp"
#include "kit/files/path_text.hpp"

#ifdef _WIN32
#include <windows.h>
#else
#include <unistd.h>
#endif

namespace kit {
namespace fs = std::filesystem;

std::uint32_t current_process_id() {
#ifdef _WIN32
    return static_cast<std::uint32_t>(GetCurrentProcessId());
#else
    return static_cast<std::uint32_t>(getpid());
#endif
}

std::string perch_info_text(std::string_view agent_id, std::string_view session_id,
                            std::uint32_t pid) {
    nlohmann::ordered_json info;
    info["vesk_id"] = agent_id;
    info["started"] = "12:00:00 PDT";
    info["mode"] = "listen";
    info["pid"] = pid;
    info["session_id"] = session_id;
    info["state"] = "listener";
    return info.dump();
}

fs::path create_perch(const fs::path& home, std::string_view agent_id, std::string_view session_id,
                      std::source_location where) {
    const fs::path perch = home / ".kvt" / "veskery" / utf8_to_path(agent_id);
    require(make_directories(perch / "inbox"), where);
    require(write_file(perch / "info.json",
                       perch_info_text(agent_id, session_id, current_process_id())),
            where);
    require(write_file(perch / "ready", ""), where);
    return perch;
}

}  // namespace kit
