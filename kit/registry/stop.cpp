#include "kit/registry/stop.hpp"

#include "kit/registry/case_journal.hpp"

namespace kit {

void stop_case(std::string message, std::source_location where) {
    std::string report;
    if (const CaseJournal* journal = CaseJournal::current()) {
        report = journal->report();
    }
    throw CaseStop{std::move(message), std::move(report), where};
}

}  // namespace kit
