// vesk killed, or failing, at exact moments (the test build's fault points): a message that a
// deliver reported stored is never lost, and ".has-messages" stands while one is pending.
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>

#include "kit/files/file_io.hpp"
#include "tests/hook/hook_output_decoder.hpp"
#include "tests/hook/vesk_fixture.hpp"

namespace hook_test {
namespace {
namespace fs = std::filesystem;

constexpr std::string_view kAgent = "fault-agent";
constexpr std::string_view kSession = "test-session-fault-501";

// One run of the test build with one fault point armed.
struct FaultyRun {
    const char* command;           // "deliver" (of the body "new") or "hook-check"
    const char* fault;             // the value of VESK_FAULT_POINT
    std::optional<int> exit_code;  // nothing for a killed run, whose status is the platform's
};

struct FaultCase {
    const char* name;
    std::vector<FaultyRun> runs;
    std::vector<std::string> printed;       // by the faulty runs together
    bool marker_after;                      // .has-messages after the faulty runs
    std::vector<std::string> printed_next;  // by the next plain hook-check
};

void PrintTo(const FaultCase& c, std::ostream* out) {
    *out << c.name;
}

class FaultMoments : public VeskTest, public testing::WithParamInterface<FaultCase> {};

// Before every case one message, "waiting", is pending with its marker.
TEST_P(FaultMoments, NoStoredMessageIsLostAndThePendingOnesKeepTheirMarker) {
    const FaultCase& c = GetParam();
    const fs::path perch = add_perch(kAgent, kSession);
    seed_spool_message(perch, "friend", "waiting", 0, 0);
    write_bytes(perch / ".has-messages", "");

    std::vector<std::string> printed;
    for (const FaultyRun& run : c.runs) {
        const std::vector<std::pair<std::string, std::string>> fault{
            {"VESK_FAULT_POINT", run.fault}};
        const VeskRun outcome = std::string_view(run.command) == "deliver"
                                    ? test_build_deliver(kAgent, "new", fault)
                                    : test_build_hook(run.command, kSession, fault);
        if (run.exit_code) {
            EXPECT_EQ(outcome.exit_code, *run.exit_code) << run.fault;
            EXPECT_TRUE(is_one_error_line(outcome.err)) << run.fault << ": " << outcome.err;
        }
        for (DecodedMessage& message : decode_hook_output(outcome.out)) {
            printed.push_back(std::move(message.body));
        }
    }
    EXPECT_EQ(printed, c.printed);
    const std::vector<SpoolRow> rows = spool_rows(perch);
    ASSERT_EQ(rows.size(), 1u) << "a deliver that never committed left a row";
    EXPECT_EQ(rows[0].delivered, 0) << "marked delivered by a run that did not commit";
    EXPECT_EQ(kit::path_exists(perch / ".has-messages"), c.marker_after);

    const VeskRun next = hook("hook-check", kSession);
    std::vector<std::string> printed_next;
    for (DecodedMessage& message : decode_hook_output(next.out)) {
        printed_next.push_back(std::move(message.body));
    }
    EXPECT_EQ(printed_next, c.printed_next);
    EXPECT_EQ(next.err, "");
    EXPECT_EQ(spool_rows(perch).at(0).delivered, 1);
    EXPECT_FALSE(kit::path_exists(perch / ".has-messages"));
}

const std::vector<std::string> kNothing;
const std::vector<std::string> kWaiting{"waiting"};

const FaultCase kFaultCases[] = {
    // The marker goes up before the commit, so a killed deliver leaves at most a marker too many.
    {"DeliverKilledBeforeItsCommit",
     {{"deliver", "kill:deliver-before-commit", std::nullopt}},
     kNothing,
     true,
     kWaiting},
    {"DeliverFailingAtItsCommit",
     {{"deliver", "fail:deliver-before-commit", 1}},
     kNothing,
     true,
     kWaiting},
    {"CheckKilledBeforeItsOutput",
     {{"hook-check", "kill:check-before-output", std::nullopt}},
     kNothing,
     true,
     kWaiting},
    {"CheckFailingBeforeItsOutput",
     {{"hook-check", "fail:check-before-output", 0}},
     kNothing,
     true,
     kWaiting},
    // As with a full disk: printed, but the commit fails, so it is shown again rather than lost.
    {"CheckFailingAtItsCommit",
     {{"hook-check", "fail:check-before-commit", 0}},
     kWaiting,
     true,
     kWaiting},
    // Killed after removing the marker inside its transaction: the rows are pending again and
    // the marker is gone until the next hook-check, which finds the rows and prints them.
    {"CheckKilledBeforeItsCommit",
     {{"hook-check", "kill:check-before-commit", std::nullopt}},
     kWaiting,
     false,
     kWaiting},
    // ... and when that next run cannot print them either, it raises the marker again.
    {"CheckKilledBeforeItsCommitThenOneFailing",
     {{"hook-check", "kill:check-before-commit", std::nullopt},
      {"hook-check", "fail:check-before-output", 0}},
     kWaiting,
     true,
     kWaiting},
};

INSTANTIATE_TEST_SUITE_P(Cases, FaultMoments, testing::ValuesIn(kFaultCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace hook_test
