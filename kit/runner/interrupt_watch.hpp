// Ends the check program on an interruption (SIGINT, SIGTERM, SIGHUP; Ctrl-C, Ctrl-Break and
// closing the console on Windows), after it has reported.
//
// The interruption kills the runs in flight and lets no further case start (CasesInFlight). The
// cases then end on their own threads as interrupted, the report is written as always, and the
// program's main thread calls end_if_interrupted(), which ends the program as the platform's
// default action for that interruption would have: the parent sees what ended it. If the report
// is not done within kInterruptGrace, or a second interruption comes, the watch removes what the
// cases still hold and ends the program at once, without the rest of the report.
#pragma once

#include <chrono>
#include <memory>

#include "kit/runner/cases_in_flight.hpp"

namespace kit {

class InterruptWatch {
  public:
    // Construct it before any other thread starts: on POSIX it blocks the signals in the calling
    // thread, and the threads started later inherit that, so only its own thread takes them.
    explicit InterruptWatch(CasesInFlight& cases);
    // Stops watching; after an interruption it ends the program as end_if_interrupted() does.
    ~InterruptWatch();
    InterruptWatch(const InterruptWatch&) = delete;
    InterruptWatch& operator=(const InterruptWatch&) = delete;

    // After an interruption: removes whatever a case still holds and ends the program as the
    // interruption would have. Without one it returns. Flush the report before calling it.
    void end_if_interrupted();

    struct State;

  private:
    std::unique_ptr<State> state_;
};

// How long the cases in flight and the report get after an interruption. With the time the
// removal takes this keeps the end of the program within 2 s of the interruption.
inline constexpr std::chrono::milliseconds kInterruptGrace{1500};

}  // namespace kit
