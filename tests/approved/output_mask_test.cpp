// The mask takes what varies and nothing beside it, and a mismatch reads as a diff.
#include "tests/approved/output_mask.hpp"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "tests/approved/approval.hpp"

namespace {

using approved_test::mask_output;
using approved_test::MaskedPath;

struct MaskRow {
    const char* name;
    std::string_view text;
    std::string_view masked;
};

void PrintTo(const MaskRow& row, std::ostream* out) {
    *out << row.name;
}

class OutputMask : public testing::TestWithParam<MaskRow> {};

const std::vector<MaskedPath> kPaths = {
    {"/scratch/.tmpScr4tc/tmp", "<temp>"},
    {"/build/bin/vesk", "<hook>"},
    {"/src", "<source>"},
};

TEST_P(OutputMask, TakesWhatVariesAndKeepsTheRest) {
    EXPECT_EQ(mask_output(GetParam().text, kPaths), GetParam().masked);
}

INSTANTIATE_TEST_SUITE_P(
    Rows, OutputMask,
    testing::Values(
        // The number of a duration goes; an exit code, a count, a left value stay.
        MaskRow{"Durations",
                "[  FAILED  ] hook_chain.a (12 ms)\n[----------] 7 tests from hook_chain (19 ms "
                "total)\n  exit 2 after 3 ms\n  left: 12\n",
                "[  FAILED  ] hook_chain.a (<ms> ms)\n[----------] 7 tests from hook_chain (<ms> "
                "ms total)\n  exit 2 after <ms> ms\n  left: 12\n"},
        // In XML: time and timestamp, not line; case_duration_ms, not sandbox_kept's value.
        MaskRow{
            "XmlTimes",
            R"(<testcase name="a" line="129" time="0.012" timestamp="2027-01-04T22:55:11.597">)"
            "\n"
            R"(<property name="case_duration_ms" value="12"/><property name="x" value="12"/>)",
            R"(<testcase name="a" line="129" time="<s>" timestamp="<timestamp>">)"
            "\n"
            R"(<property name="case_duration_ms" value="<ms>"/><property name="x" value="12"/>)"},
        MaskRow{"JsonTimes",
                R"("line": 49, "timestamp": "2027-01-04T22:55:16Z", "time": "0.02s",)"
                "\n"
                R"("case_duration_ms": "17", "tests": 7)",
                R"("line": 49, "timestamp": "<timestamp>", "time": "<s>",)"
                "\n"
                R"("case_duration_ms": "<ms>", "tests": 7)"},
        // The paths of this run, also as JSON writes a backslash; a file's line stays.
        MaskRow{"Paths",
                "HOME=/scratch/.tmpScr4tc/tmp/.tmpAbc123 /build/bin/vesk hook-check\n"
                "/src/scenarios/hook_chain.cpp:73: Failure\n",
                "HOME=<temp>/<home1> <hook> hook-check\n<source>/scenarios/hook_chain.cpp:73: "
                "Failure\n"},
        // Each home keeps its number wherever it comes again; a longer name is no home.
        MaskRow{"Homes",
                "sandbox kept: .tmpAbc123\n.tmpXyz789.runs/1-deliver .tmpAbc123 .tmpAbc1234",
                "sandbox kept: <home1>\n<home2>.runs/1-deliver <home1> .tmpAbc1234"},
        // Only the files whose size follows from the pid or the hook's path.
        MaskRow{"Sizes",
                "    .claude/settings.json  137 bytes\n    .kvt/veskery/a/info.json  132 bytes\n"
                "    .kvt/veskery/.session-cache  40 bytes\n"
                "sandbox homes kept: 2 in /x (39.4 KiB); remove them with: rm -rf -- '/x/a'\n",
                "    .claude/settings.json  <size> bytes\n    .kvt/veskery/a/info.json  <size> "
                "bytes\n    .kvt/veskery/.session-cache  40 bytes\n"
                "sandbox homes kept: 2 in /x (<size>); remove them with: rm -rf -- '/x/a'\n"},
        // The line of the runner's own source where it stops a case itself; a scenario's stays.
        MaskRow{"RunnerLines",
                "/src/kit/runner/run_case.cpp:39: Failure\n/src/scenarios/hook_chain.cpp:73: "
                "Failure\n",
                "<source>/kit/runner/run_case.cpp:<line>: Failure\n<source>/scenarios/"
                "hook_chain.cpp:73: Failure\n"},
        // The latency's figures and slowest run go, the count of runs and the killed stay.
        MaskRow{"Latency",
                "hook-check: 15 runs, median 2.5 ms, 95th percentile 4.7 ms, slowest 4.7 ms "
                "(hook_chain.a, iteration 2); 1 killed\n"
                R"(hook-check_runs="15" hook-check_median_ms="2.5" hook-check_slowest_case="h.a")"
                "\n"
                R"("hook-idle_slowest_iteration": "3", "hook-idle_killed": "0",)",
                "hook-check: 15 runs, median <ms> ms, 95th percentile <ms> ms, slowest <ms> ms "
                "(<case>, iteration <n>); 1 killed\n"
                R"(hook-check_runs="15" hook-check_median_ms="<figure>" )"
                R"(hook-check_slowest_case="<figure>")"
                "\n"
                R"("hook-idle_slowest_iteration": "<figure>", "hook-idle_killed": "0",)"},
        // A slow-run notice goes whole, a line that only names one stays.
        MaskRow{"SlowRunNotice",
                "a\nstill running: hook_chain.b, hook-idle for 5 s of 60 s\nc: still running: d\n",
                "a\nc: still running: d\n"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(WindowsPaths, AreMaskedAsPrintedAndAsJsonEscapesThem) {
    const std::vector<MaskedPath> paths = {{R"(C:\users\u\Temp\.tmpScr4tc\tmp)", "<temp>"}};
    EXPECT_EQ(mask_output(R"(sandbox C:\users\u\Temp\.tmpScr4tc\tmp\.tmpAbc123:)"
                          "\n"
                          R"("failure": "HOME=C:\\users\\u\\Temp\\.tmpScr4tc\\tmp\\.tmpAbc123")",
                          paths),
              R"(sandbox <temp>\<home1>:)"
              "\n"
              R"("failure": "HOME=<temp>\\<home1>")");
}

TEST(UnifiedDiff, ShowsTheChangedLineWithItsContext) {
    const std::string approved = "1\n2\n3\n4\n5\n6\n7\n8\n9\n";
    const std::string received = "1\n2\n3\n4\nfive\n6\n7\n8\n9\n";
    EXPECT_EQ(approved_test::unified_diff(approved, received),
              "--- approved\n+++ received\n@@ -2,7 +2,7 @@\n 2\n 3\n 4\n-5\n+five\n 6\n 7\n 8\n");
}

TEST(UnifiedDiff, ShowsControlCharactersAndAMissingLastLineFeed) {
    EXPECT_EQ(approved_test::unified_diff("\x1b[0;32mok\n", "\x1b[0;31mok"),
              "--- approved\n+++ received\n@@ -1,1 +1,1 @@\n-\\x1b[0;32mok\n"
              "+\\x1b[0;31mok\n\\ No newline at end of file\n");
}

TEST(UnifiedDiff, IsEmptyForEqualTexts) {
    EXPECT_EQ(approved_test::unified_diff("a\nb\n", "a\nb\n"), "");
}

}  // namespace
