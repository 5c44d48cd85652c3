// Ends the check program on an interruption (SIGINT, SIGTERM, SIGHUP; Ctrl-C, Ctrl-Break and
// closing the console on Windows) once the cases in flight have let go of what they hold: their
// runs' process trees are killed and their sandbox homes removed. The program then ends as the
// platform's default action for that interruption would have ended it.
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
    // Stops watching; an interruption that came meanwhile then has its default effect.
    ~InterruptWatch();
    InterruptWatch(const InterruptWatch&) = delete;
    InterruptWatch& operator=(const InterruptWatch&) = delete;

    struct State;

  private:
    std::unique_ptr<State> state_;
};

// How long the cases in flight get to end after their runs were killed. With the time the
// kills take this keeps the end of the program within 2 s of the interruption.
inline constexpr std::chrono::milliseconds kInterruptGrace{1500};

}  // namespace kit
