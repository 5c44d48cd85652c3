/*
 * Builds a failure's text from the finished record alone; failure_text asks case_details first, so
 * a stop message with no runs or homes to show gets no blank line after it.
 */
#include "kit/runner/case_record.hpp"

#include "kit/runner/run_log.hpp"

namespace kit {

std::string case_details(const CaseRecord& record) {
    std::string out = runs_text(record.runs, record.replays_kept);
    for (const std::string& listing : record.homes_at_stop) {
        out.append(listing);
    }
    return out;
}

std::string failure_text(const CaseRecord& record) {
    std::string text = record.stop_message;
    if (const std::string details = case_details(record); !details.empty()) {
        text.append("\n\n").append(details);
    }
    return text;
}

}  // namespace kit
