// What a run of the check program tells each of its outputs (the console report, the report file,
// the summaries, the hook's line), as plain values: no output sees a GoogleTest type.
//
// The events come in this order: program_start once; for each iteration iteration_start, then
// case_start and case_end for each case in the order the cases are reported, then iteration_end;
// program_end once, also after an interrupted iteration. Every output gets each event in the
// order of the list that holds them (RunOutputs), starts and ends alike.
#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "kit/runner/case_record.hpp"
#include "kit/runner/cases_in_flight.hpp"

namespace kit {

struct ProgramStart {
    // The filter matches no case in any shard: the run fails, and says so in one line.
    bool selects_nothing = false;
};

// A case as GoogleTest has it registered: where it is defined, whether this iteration runs it.
struct PlannedCase {
    std::string name;
    std::string file;
    int line = 0;
    bool runs = false;  // the filter and the shard select it
};

struct IterationStart {
    int iteration = 1;  // counted from 1
    // The cases the filter matches in this shard, in the order they are reported.
    std::vector<PlannedCase> cases;
    int random_seed = 0;  // of the order, when --gtest_shuffle is on

    std::size_t cases_running() const {
        std::size_t count = 0;
        for (const PlannedCase& planned : cases) {
            count += planned.runs ? 1 : 0;
        }
        return count;
    }
};

struct CaseStart {
    std::string name;
};

// GoogleTest's own clock, for the totals of an iteration.
struct Span {
    std::chrono::system_clock::time_point start;
    std::chrono::milliseconds elapsed{};
};

struct IterationEnd {
    int iteration = 1;
    // Every case reported in this iteration, in that order: what it ran and its record.
    std::span<const PlannedCase> cases;
    std::span<const CaseRecord> records;  // records[i] belongs to the i-th case that ran
    Span suite;                           // from the suite's start to its end
    Span iteration_span;                  // the whole iteration, from the program's start
    std::optional<InterruptionSummary> interruption;
};

struct ProgramEnd {
    int iterations = 0;  // that ran to their end
    std::optional<InterruptionSummary> interruption;
};

class RunOutput {
  public:
    virtual ~RunOutput() = default;
    virtual void program_start(const ProgramStart&) {}
    virtual void iteration_start(const IterationStart&) {}
    virtual void case_start(const CaseStart&) {}
    virtual void case_end(const CaseRecord&) {}
    virtual void iteration_end(const IterationEnd&) {}
    virtual void program_end(const ProgramEnd&) {}
};

// The outputs of a run, each told every event in the order they were added.
class RunOutputs {
  public:
    template <class Output, class... Args>
    Output& add(Args&&... args) {
        auto output = std::make_unique<Output>(std::forward<Args>(args)...);
        Output& added = *output;
        outputs_.push_back(std::move(output));
        return added;
    }

    void program_start(const ProgramStart& event) { tell(&RunOutput::program_start, event); }
    void iteration_start(const IterationStart& event) { tell(&RunOutput::iteration_start, event); }
    void case_start(const CaseStart& event) { tell(&RunOutput::case_start, event); }
    void case_end(const CaseRecord& record) { tell(&RunOutput::case_end, record); }
    void iteration_end(const IterationEnd& event) { tell(&RunOutput::iteration_end, event); }
    void program_end(const ProgramEnd& event) { tell(&RunOutput::program_end, event); }

  private:
    template <class Event>
    void tell(void (RunOutput::*event_of)(const Event&), const Event& event) {
        for (const std::unique_ptr<RunOutput>& output : outputs_) {
            ((*output).*event_of)(event);
        }
    }

    std::vector<std::unique_ptr<RunOutput>> outputs_;
};

}  // namespace kit
