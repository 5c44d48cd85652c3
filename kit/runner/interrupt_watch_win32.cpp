// Windows: the console calls the control handler on a thread of its own, so the handler may
// block and take locks. It gets no argument, so the cases it reaches live in the one variable
// below; it is set while a watch exists, and the mutex keeps it alive while the handler runs.
#include <mutex>

#include "kit/platform/win32_api.hpp"
#include "kit/runner/interrupt_watch.hpp"

namespace kit {
namespace {

struct Watched {
    std::mutex mutex;
    CasesInFlight* cases = nullptr;
};

Watched& watched() {
    static Watched instance;
    return instance;
}

BOOL WINAPI on_console_event(DWORD event) {
    if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT && event != CTRL_CLOSE_EVENT) {
        return FALSE;
    }
    const char* cause = event == CTRL_C_EVENT       ? "Ctrl-C"
                        : event == CTRL_BREAK_EVENT ? "Ctrl-Break"
                                                    : "closing the console";
    const std::lock_guard lock(watched().mutex);
    if (watched().cases != nullptr) {
        watched().cases->interrupt(cause, kInterruptGrace);
    }
    // Not handled: the default handler ends the process as it always does for these events,
    // with the status STATUS_CONTROL_C_EXIT.
    return FALSE;
}

}  // namespace

struct InterruptWatch::State {};

InterruptWatch::InterruptWatch(CasesInFlight& cases) : state_(std::make_unique<State>()) {
    {
        const std::lock_guard lock(watched().mutex);
        watched().cases = &cases;
    }
    SetConsoleCtrlHandler(on_console_event, TRUE);
}

InterruptWatch::~InterruptWatch() {
    SetConsoleCtrlHandler(on_console_event, FALSE);
    const std::lock_guard lock(watched().mutex);
    watched().cases = nullptr;
}

}  // namespace kit
