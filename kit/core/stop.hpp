// The stop of a case: what a failed check or set-up step raises.
#pragma once

#include <source_location>
#include <string>

namespace kit {

// Deliberately not derived from std::exception: a case that catches std::exception (or a library
// it calls) can never swallow a failed check by accident. Only the runner glue catches it.
struct CaseStop {
    std::string message;  // the exact stop message of the failed check
    std::source_location where;
};

// Raises a CaseStop with `message`, once the current case has taken what its record needs.
[[noreturn]] void stop_case(std::string message, std::source_location where);

}  // namespace kit
