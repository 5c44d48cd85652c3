#include "hook/data_home.hpp"

#include <system_error>

#include "hook/hook_error.hpp"
#include "hook/process_inputs.hpp"
#include "hook/utf8_text.hpp"

namespace vesk {
namespace fs = std::filesystem;

fs::path data_home() {
    fs::path home;
    if (const auto kvt_home = environment_text("KVT_HOME")) {
        home = utf8_to_path(*kvt_home);
    } else if (const auto user_home = environment_text("HOME")) {
        home = utf8_to_path(*user_home) / ".kvt";
    } else if (const auto profile = environment_text("USERPROFILE")) {
        home = utf8_to_path(*profile) / ".kvt";
    } else {
        fail("no data home: set KVT_HOME, HOME or USERPROFILE");
    }
    std::error_code error;
    fs::path absolute = fs::absolute(home, error);
    if (error) {
        fail("cannot resolve the data home " + quote(path_to_utf8(home)) + ": " + error.message());
    }
    return absolute;
}

fs::path perches_folder(const fs::path& data_home) {
    return data_home / "veskery";
}

fs::path perch_path(const fs::path& perches_folder, std::string_view agent_id) {
    return perches_folder / utf8_to_path(agent_id);
}

}  // namespace vesk
