// Windows: the console calls the control handler on a thread of its own for each event, so the
// handler may block and take locks. It gets no argument, so the watch it serves lives in the one
// variable below; it is set while a watch exists.
//
// The first event interrupts the cases and returns nothing to the console until the main thread
// has reported and ended the program; a handler that returned would let the console's default
// handler end the program before the report. Past the grace, or at a second event, the handler
// ends the program itself.
#include <chrono>
#include <condition_variable>
#include <mutex>

#include "kit/platform/win32_api.hpp"
#include "kit/runner/interrupt_watch.hpp"

namespace kit {
namespace {

struct Watched {
    std::mutex mutex;
    std::condition_variable again;
    CasesInFlight* cases = nullptr;
    bool interrupted = false;
    bool interrupted_again = false;
};

Watched& watched() {
    static Watched instance;
    return instance;
}

// How a Ctrl-C'd console program ends; the status the console's own handler gives it.
[[noreturn]] void end_as_interrupted(CasesInFlight& cases) {
    cases.remove_held();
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
    std::unique_lock lock(state.mutex);
    if (state.cases == nullptr) {
        return FALSE;  // the watch has ended: the default handler ends the process
    }
    CasesInFlight& cases = *state.cases;
    if (state.interrupted) {
        state.interrupted_again = true;
        state.again.notify_all();
        lock.unlock();
        end_as_interrupted(cases);
    }
    state.interrupted = true;
    lock.unlock();
    cases.interrupt(cause);
    lock.lock();
    state.again.wait_for(lock, kInterruptGrace, [&] { return state.interrupted_again; });
    lock.unlock();
    end_as_interrupted(cases);
}

}  // namespace

struct InterruptWatch::State {
    CasesInFlight& cases;
};

InterruptWatch::InterruptWatch(CasesInFlight& cases) : state_(std::make_unique<State>(cases)) {
    {
        const std::lock_guard lock(watched().mutex);
        watched().cases = &cases;
        watched().interrupted = false;
        watched().interrupted_again = false;
    }
    SetConsoleCtrlHandler(on_console_event, TRUE);
}

InterruptWatch::~InterruptWatch() {
    end_if_interrupted();
    SetConsoleCtrlHandler(on_console_event, FALSE);
    const std::lock_guard lock(watched().mutex);
    watched().cases = nullptr;
}

void InterruptWatch::end_if_interrupted() {
    bool interrupted = false;
    {
        const std::lock_guard lock(watched().mutex);
        interrupted = watched().interrupted;
    }
    if (interrupted) {
        end_as_interrupted(state_->cases);
    }
}

}  // namespace kit
