// The stop of a case: what a failed check or set-up step raises.
#pragma once

#include <source_location>
#include <string>

namespace kit {

// Deliberately not derived from std::exception: a case that catches std::exception (or a library
// it calls) can never swallow a failed check by accident. Only the runner glue catches it.
struct CaseStop {
    std::string message;  // the exact stop message of the failed check
    std::string report;   // what the case had done so far; may be empty
    std::source_location where;
};

// Raises a CaseStop with `message`, attaching the current case's report.
[[noreturn]] void stop_case(std::string message, std::source_location where);

}  // namespace kit
