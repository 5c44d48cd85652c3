#include "kit/runner/gtest_bridge.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <utility>

namespace kit {
namespace {

// GoogleTest's sharding, from its variables: a note when there is more than one shard.
std::optional<ConsoleSettings::Shard> shard_of_run() {
    const char* total = std::getenv("GTEST_TOTAL_SHARDS");
    const char* index = std::getenv("GTEST_SHARD_INDEX");
    if (total == nullptr || std::atoi(total) <= 1) {
        return std::nullopt;
    }
    return ConsoleSettings::Shard{index == nullptr ? -1 : std::atoi(index), total};
}

Span span_of(std::int64_t start_ms, std::int64_t elapsed_ms) {
    return {std::chrono::system_clock::time_point(std::chrono::milliseconds(start_ms)),
            std::chrono::milliseconds(elapsed_ms)};
}

class Bridge;

// One registered test: it takes its case's record, however the case was run, hands it to the
// bridge and fails as the case failed, so that GoogleTest counts it (and --gtest_fail_fast and
// --gtest_break_on_failure act on it).
class BridgedCase : public testing::Test {
  public:
    BridgedCase(Bridge& bridge, std::size_t table_index) : bridge_(bridge), index_(table_index) {}
    void TestBody() override;

  private:
    Bridge& bridge_;
    std::size_t index_;
};

// Turns GoogleTest's events into the outputs' events, in GoogleTest's order. The cases' suite is
// the only one registered.
class Bridge : public testing::EmptyTestEventListener {
  public:
    Bridge(std::span<const CaseEntry> table, std::string_view suite, CaseScheduler& scheduler,
           RunOutputs& outputs, const CasesInFlight& in_flight,
           const std::function<void()>& interrupted)
        : table_(table),
          suite_(suite),
          scheduler_(scheduler),
          outputs_(outputs),
          in_flight_(in_flight),
          interrupted_(interrupted) {}

    bool selected_nothing() const { return selected_nothing_; }

    // From the test's body: its case's record, to be told when GoogleTest ends the test.
    CaseRecord& ran(CaseRecord record) { return pending_.emplace(std::move(record)); }
    CaseScheduler& scheduler() { return scheduler_; }

    void OnTestProgramStart(const testing::UnitTest& unit_test) override {
        std::size_t matching = 0;
        for_each_case(unit_test, [&](const testing::TestInfo& test, std::size_t) {
            // A test that another shard runs was selected all the same.
            matching += test.should_run() || test.is_in_another_shard() ? 1 : 0;
        });
        selected_nothing_ = matching == 0;
        outputs_.program_start({.selects_nothing = selected_nothing_});
    }

    void OnTestIterationStart(const testing::UnitTest& unit_test, int iteration) override {
        iteration_ = iteration + 1;
        cases_.clear();
        records_.clear();
        std::vector<std::size_t> selected;
        for_each_case(unit_test, [&](const testing::TestInfo& test, std::size_t index) {
            if (test.is_reportable()) {
                cases_.push_back({test.name(), test.file(), test.line(), test.should_run()});
            }
            if (test.should_run()) {
                selected.push_back(index);
            }
        });
        scheduler_.start_iteration(selected);
        outputs_.iteration_start(
            {.iteration = iteration_, .cases = cases_, .random_seed = unit_test.random_seed()});
    }

    void OnTestStart(const testing::TestInfo& test) override {
        pending_.reset();
        outputs_.case_start({test.name()});
    }

    void OnTestEnd(const testing::TestInfo& test) override {
        if (pending_) {
            records_.push_back(std::move(*pending_));
            pending_.reset();
        } else {
            // GoogleTest skipped the test without running its body (--gtest_fail_fast).
            CaseRecord& skipped = records_.emplace_back();
            skipped.name = test.name();
            skipped.end = CaseEnd::skipped;
            skipped.stop_file = test.file();
            skipped.stop_line = test.line();
        }
        outputs_.case_end(records_.back());
    }

    void OnTestIterationEnd(const testing::UnitTest& unit_test, int) override {
        scheduler_.end_iteration();
        IterationEnd event{
            .iteration = iteration_,
            .cases = cases_,
            .records = records_,
            .suite = {},
            .iteration_span = span_of(unit_test.start_timestamp(), unit_test.elapsed_time()),
            .interruption = in_flight_.interruption()};
        for (int s = 0; s < unit_test.total_test_suite_count(); ++s) {
            const testing::TestSuite& suite = *unit_test.GetTestSuite(s);
            if (suite.name() == suite_) {
                event.suite = span_of(suite.start_timestamp(), suite.elapsed_time());
            }
        }
        outputs_.iteration_end(event);
        if (event.interruption) {
            // No further iteration starts: the outputs end here, and so does the program.
            end_program();
            interrupted_();
        }
        ++completed_;
    }

    void OnTestProgramEnd(const testing::UnitTest&) override { end_program(); }

  private:
    // Each registered test of the cases' suite, in the order GoogleTest runs them, with the index
    // of its case in the table.
    template <class Visit>
    void for_each_case(const testing::UnitTest& unit_test, Visit visit) const {
        for (int s = 0; s < unit_test.total_test_suite_count(); ++s) {
            const testing::TestSuite& suite = *unit_test.GetTestSuite(s);
            if (suite.name() != suite_) {
                continue;
            }
            for (int t = 0; t < suite.total_test_count(); ++t) {
                const testing::TestInfo& test = *suite.GetTestInfo(t);
                for (std::size_t i = 0; i < table_.size(); ++i) {
                    if (table_[i].name == test.name()) {
                        visit(test, i);
                    }
                }
            }
        }
    }

    void end_program() {
        if (!program_ended_) {
            program_ended_ = true;
            outputs_.program_end(
                {.iterations = completed_, .interruption = in_flight_.interruption()});
        }
    }

    std::span<const CaseEntry> table_;
    std::string suite_;
    CaseScheduler& scheduler_;
    RunOutputs& outputs_;
    const CasesInFlight& in_flight_;
    const std::function<void()>& interrupted_;

    bool selected_nothing_ = false;
    int iteration_ = 0;
    int completed_ = 0;
    bool program_ended_ = false;
    std::vector<PlannedCase> cases_;
    std::vector<CaseRecord> records_;
    std::optional<CaseRecord> pending_;
};

void BridgedCase::TestBody() {
    const CaseRecord& record = bridge_.ran(bridge_.scheduler().take(index_));
    if (!record.passed()) {
        ADD_FAILURE_AT(record.stop_file.c_str(), record.stop_line) << record.stop_message;
    }
}

}  // namespace

std::optional<std::string> read_gtest_flags(const char* argv0, const std::vector<std::string>& args,
                                            GTestSettings& settings) {
    std::vector<std::string> texts{argv0};
    texts.insert(texts.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& text : texts) {
        argv.push_back(text.data());
    }
    argv.push_back(nullptr);
    int argc = static_cast<int>(argv.size()) - 1;
    testing::InitGoogleTest(&argc, argv.data());
    if (argc > 1) {
        // GoogleTest leaves what it does not know in argv; it would silently ignore the rest.
        return "unknown argument '" + std::string(argv[1]) + "' (see --help)";
    }
    settings = {.list_tests = GTEST_FLAG_GET(list_tests),
                .filter = GTEST_FLAG_GET(filter),
                .repeat = GTEST_FLAG_GET(repeat),
                .shuffle = GTEST_FLAG_GET(shuffle),
                .brief = GTEST_FLAG_GET(brief),
                .color = GTEST_FLAG_GET(color),
                .print_time = GTEST_FLAG_GET(print_time),
                .output = GTEST_FLAG_GET(output),
                .one_at_a_time = GTEST_FLAG_GET(shuffle) || GTEST_FLAG_GET(break_on_failure) ||
                                 GTEST_FLAG_GET(fail_fast),
                .catch_exceptions = GTEST_FLAG_GET(catch_exceptions),
                .shard = shard_of_run()};
    // Like a filter that selects nothing: a run of no case would pass while checking nothing.
    if (settings.repeat == 0 && !settings.list_tests) {
        return "--gtest_repeat=0 runs no case";
    }
    return std::nullopt;
}

GTestRunEnd run_gtest(std::span<const CaseEntry> table, std::string_view suite,
                      CaseScheduler& scheduler, RunOutputs& outputs, const CasesInFlight& in_flight,
                      const std::function<void()>& interrupted) {
    testing::TestEventListeners& listeners = testing::UnitTest::GetInstance()->listeners();
    // Everything GoogleTest would print or write is this program's outputs' now. Released, its
    // printer and report writer are ours to delete. A listing writes GoogleTest's own list of the
    // tests to the report file, so its writer stays for that.
    delete listeners.Release(listeners.default_result_printer());
    if (!GTEST_FLAG_GET(list_tests)) {
        delete listeners.Release(listeners.default_xml_generator());
    }
    Bridge bridge(table, suite, scheduler, outputs, in_flight, interrupted);
    const std::string suite_name(suite);
    for (std::size_t i = 0; i < table.size(); ++i) {
        const std::string name(table[i].name);
        testing::RegisterTest(
            suite_name.c_str(), name.c_str(), nullptr, nullptr, table[i].definition.file_name(),
            static_cast<int>(table[i].definition.line()),
            [&bridge, i]() -> testing::Test* { return new BridgedCase(bridge, i); });
    }
    listeners.Append(&bridge);
    const int status = RUN_ALL_TESTS();
    listeners.Release(&bridge);
    return {.passed = status == 0, .selected_nothing = bridge.selected_nothing()};
}

}  // namespace kit
