// The merge of a child's environment as POSIX makes it: names compared byte for byte, so a
// variable whose name differs only in case is another variable.
#include "kit/process/environment_merge.hpp"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "kit/process/child_process.hpp"

namespace {

// Passed to environment_with as its test for equal names, so the rows expect the same results on
// whatever platform runs them.
bool same_bytes(std::string_view a, std::string_view b) {
    return a == b;
}

struct MergeRow {
    // Becomes the last part of the test's name, so it must be unique among the rows and hold only
    // letters, digits and underscores.
    const char* name;
    std::vector<std::string> inherited;
    std::vector<kit::EnvVar> extra;
    // Order counts, as vectors compare element by element: a replaced HOME leaves its old place
    // and comes after TERM.
    std::vector<std::string> expected;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in MergeRow's namespace.
void PrintTo(const MergeRow& row, std::ostream* os) {
    *os << row.name;
}

class EnvironmentMerge : public testing::TestWithParam<MergeRow> {};

TEST_P(EnvironmentMerge, SetsTheVariablesOverTheInheritedEntries) {
    const MergeRow& row = GetParam();
    EXPECT_EQ(kit::environment_with(row.inherited, row.extra, same_bytes), row.expected);
}

// In the last row X=0 gives way to X=1 and that to X=2, leaving one entry.
INSTANTIATE_TEST_SUITE_P(
    Rows, EnvironmentMerge,
    testing::Values(
        MergeRow{"ReplacesTheSameNameAndAppends",
                 {"PATH=/bin", "HOME=/root", "TERM=xterm"},
                 {{"HOME", "/tmp/h"}},
                 {"PATH=/bin", "TERM=xterm", "HOME=/tmp/h"}},
        MergeRow{"KeepsANameOfAnotherCase", {"Home=/a"}, {{"HOME", "/b"}}, {"Home=/a", "HOME=/b"}},
        MergeRow{"KeepsANameThatOnlyStartsTheSame",
                 {"HOMER=/a", "HOME_DIR=/c"},
                 {{"HOME", "/b"}},
                 {"HOMER=/a", "HOME_DIR=/c", "HOME=/b"}},
        MergeRow{"AppendsInTheOrderGiven",
                 {},
                 {{"B", "2"}, {"A", "1"}, {"EMPTY", ""}},
                 {"B=2", "A=1", "EMPTY="}},
        MergeRow{"LetsALaterVariableOfANameWin", {"X=0"}, {{"X", "1"}, {"X", "2"}}, {"X=2"}}),
    [](const testing::TestParamInfo<MergeRow>& info) { return std::string(info.param.name); });

}  // namespace
