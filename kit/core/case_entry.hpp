// One entry of a table of cases, as the scenarios write it and the runner runs it.
#pragma once

#include <source_location>
#include <string_view>

namespace kit {

// One case: it passes by returning and fails by stopping (see checks.hpp).
struct CaseEntry {
    std::string_view name;
    void (*function)();
    // Where `function` is defined, in the form the stop messages' places take; the reports
    // point at it. Empty for a case made up on the spot.
    std::source_location definition{};
};

}  // namespace kit
