#include "hook/test_seams.hpp"

#ifdef VESK_FAULT_POINTS

#include "hook/hook_error.hpp"
#include "hook/process_inputs.hpp"

namespace vesk {

void fault_point(std::string_view name) {
    const auto wanted = environment_text("VESK_FAULT_POINT");
    if (!wanted) {
        return;
    }
    if (*wanted == "kill:" + std::string(name)) {
        end_as_if_killed();
    }
    if (*wanted == "fail:" + std::string(name)) {
        fail("injected failure at " + std::string(name));
    }
}

std::optional<std::string> test_setting(std::string_view name) {
    return environment_text(("VESK_TEST_" + std::string(name)).c_str());
}

}  // namespace vesk

#endif
