// One entry of a table of cases, as the scenarios write it and the runner runs it.
#pragma once

#include <string_view>

namespace kit {

// One case: it passes by returning and fails by stopping (see checks.hpp).
struct CaseEntry {
    std::string_view name;
    void (*function)();
};

}  // namespace kit
