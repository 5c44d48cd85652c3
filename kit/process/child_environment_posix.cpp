#include "kit/process/child_environment_posix.hpp"

#include <string_view>
#include <utility>

#include "kit/process/environment_merge.hpp"

extern char** environ;

namespace kit {

std::vector<std::string> child_environment(const std::vector<EnvVar>& extra) {
    std::vector<std::string> inherited;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        inherited.emplace_back(*entry);
    }
    return environment_with(std::move(inherited), extra,
                            [](std::string_view a, std::string_view b) { return a == b; });
}

}  // namespace kit
