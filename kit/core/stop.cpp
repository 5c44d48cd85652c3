#include "kit/core/stop.hpp"

#include "kit/core/case_context.hpp"

namespace kit {

void stop_case(std::string message, std::source_location where) {
    std::string report;
    if (const CaseContext* context = this_case()) {
        report = context->report();
    }
    throw CaseStop{std::move(message), std::move(report), where};
}

}  // namespace kit
