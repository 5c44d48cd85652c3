#include "kit/runner/case_facts.hpp"

namespace kit {

std::string full_test_name(const testing::TestInfo& test) {
    return std::string(test.test_suite_name()) + "." + test.name();
}

void CaseFactsBook::record(std::string full_name, CaseFacts facts) {
    entries_.insert_or_assign(std::move(full_name), std::move(facts));
}

const CaseFacts* CaseFactsBook::find(const testing::TestInfo& test) const {
    const auto found = entries_.find(full_test_name(test));
    return found == entries_.end() ? nullptr : &found->second;
}

void CaseFactsBook::OnTestIterationStart(const testing::UnitTest&, int) {
    entries_.clear();
}

}  // namespace kit
