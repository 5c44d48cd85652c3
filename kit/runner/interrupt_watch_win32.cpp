// Windows: the console calls the control handler on a thread of its own for each event, so the
// handler may block and take locks. It gets no argument, so the watch it serves lives in the one
// variable below; it is set while a watch exists.
//
// The first event interrupts the cases and returns nothing to the console until the main thread
// has reported and ended the program; a handler that returned would let the console's default
// handler end the program before the report. Past the grace, or at a second event, the handler
// ends the program itself.
//
// The handler stays registered once the first watch has registered it, and an event that comes
// when no watch exists ends the program at once as interrupted. The console's default handler
// does that on Windows, but Wine's ends the program with status 0; and removing the handler
// would wait for a handler call in progress, since the console holds its lock through the call.
#include <chrono>
#include <mutex>

#include "kit/platform/win32_api.hpp"
#include "kit/runner/interrupt_watch.hpp"

namespace kit {
namespace {

// Win32's own lock and condition: nothing to destroy, so that an event that comes while the C
// runtime destroys the program's objects on its way out still finds them.
struct Watched {
    SRWLOCK srw = SRWLOCK_INIT;
    CONDITION_VARIABLE again = CONDITION_VARIABLE_INIT;
    CasesInFlight* cases = nullptr;  // set while a watch exists
    bool registered = false;
    bool interrupted = false;
    bool interrupted_again = false;

    void lock() { AcquireSRWLockExclusive(&srw); }
    void unlock() { ReleaseSRWLockExclusive(&srw); }

    // Waits, locked, until a second event or the grace has passed.
    void wait_for_again(std::chrono::milliseconds grace) {
        const auto until = std::chrono::steady_clock::now() + grace;
        while (!interrupted_again) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                until - std::chrono::steady_clock::now());
            if (left.count() <= 0) {
                return;
            }
            SleepConditionVariableSRW(&again, &srw, static_cast<DWORD>(left.count()), 0);
        }
    }
};

Watched& watched() {
    static Watched instance;
    return instance;
}

// How a Ctrl-C'd console program ends; the status the console's own handler gives it. Without
// `cases` there is nothing left to remove.
[[noreturn]] void end_as_interrupted(CasesInFlight* cases) {
    if (cases != nullptr) {
        cases->remove_held();
    }
    ExitProcess(static_cast<UINT>(STATUS_CONTROL_C_EXIT));
}

BOOL WINAPI on_console_event(DWORD event) {
    if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT && event != CTRL_CLOSE_EVENT) {
        return FALSE;
    }
    const char* cause = event == CTRL_C_EVENT       ? "Ctrl-C"
                        : event == CTRL_BREAK_EVENT ? "Ctrl-Break"
                                                    : "closing the console";
    Watched& state = watched();
    std::unique_lock lock(state);
    CasesInFlight* cases = state.cases;
    if (cases == nullptr) {
        lock.unlock();
        end_as_interrupted(nullptr);  // before the watch or after it: no report waits
    }
    if (state.interrupted) {
        state.interrupted_again = true;
        WakeAllConditionVariable(&state.again);
        lock.unlock();
        end_as_interrupted(cases);
    }
    state.interrupted = true;
    lock.unlock();
    cases->interrupt(cause);
    lock.lock();
    state.wait_for_again(kInterruptGrace);
    lock.unlock();
    end_as_interrupted(cases);
}

}  // namespace

struct InterruptWatch::State {
    CasesInFlight& cases;
};

InterruptWatch::InterruptWatch(CasesInFlight& cases) : state_(std::make_unique<State>(cases)) {
    Watched& state = watched();
    const std::lock_guard lock(state);
    state.cases = &cases;
    state.interrupted = false;
    state.interrupted_again = false;
    if (!state.registered) {
        state.registered = SetConsoleCtrlHandler(on_console_event, TRUE) != 0;
    }
}

InterruptWatch::~InterruptWatch() {
    // In one step with the handler's: an event the handler took before this ends the program
    // now, one after it finds no watch.
    Watched& state = watched();
    std::unique_lock lock(state);
    if (state.interrupted) {
        lock.unlock();
        end_as_interrupted(&state_->cases);
    }
    state.cases = nullptr;
}

void InterruptWatch::end_if_interrupted() {
    bool interrupted = false;
    {
        const std::lock_guard lock(watched());
        interrupted = watched().interrupted;
    }
    if (interrupted) {
        end_as_interrupted(&state_->cases);
    }
}

}  // namespace kit
