// Linux: the signals are blocked in every thread and taken by one thread with sigwaitinfo, so
// nothing runs in a signal handler. Linux for pthread_sigqueue, a GNU extension, which wakes the
// watching thread alone with this state's address.
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <thread>

#include "kit/runner/interrupt_watch.hpp"

namespace kit {

namespace {

// The name a case's stop message gives the interruption.
const char* signal_name(int signal) {
    switch (signal) {
        case SIGINT:
            return "SIGINT";
        case SIGTERM:
            return "SIGTERM";
        case SIGHUP:
            return "SIGHUP";
        default:
            return "a signal";
    }
}

}  // namespace

struct InterruptWatch::State {
    CasesInFlight& cases;
    sigset_t signals{};
    sigset_t previous_mask{};
    std::atomic<bool> stopping{false};
    std::thread watcher;

    sigset_t ignored_at_start{};

    explicit State(CasesInFlight& in_flight) : cases(in_flight) { sigemptyset(&ignored_at_start); }

    bool ignored(int signal) const { return sigismember(&ignored_at_start, signal) == 1; }

    void watch() {
        for (;;) {
            siginfo_t info{};
            const int signal = sigwaitinfo(&signals, &info);
            if (signal < 0) {
                continue;  // EINTR
            }
            // The destructor wakes this thread with a signal aimed at it alone that carries this
            // state's address; anything else is a real interruption, even one that comes while
            // the program is ending.
            const bool wake = info.si_code == SI_QUEUE && info.si_pid == getpid() &&
                              info.si_value.sival_ptr == this;
            if (wake && stopping.load()) {
                return;
            }
            if (!wake && !ignored(signal)) {
                end_by(signal);
            }
        }
    }

    [[noreturn]] void end_by(int signal) {
        cases.interrupt(signal_name(signal), kInterruptGrace);
        // Die of the same signal, so the parent sees what ended this program.
        struct sigaction default_action {};
        default_action.sa_handler = SIG_DFL;
        sigemptyset(&default_action.sa_mask);
        sigaction(signal, &default_action, nullptr);
        sigset_t only{};
        sigemptyset(&only);
        sigaddset(&only, signal);
        pthread_sigmask(SIG_UNBLOCK, &only, nullptr);
        raise(signal);
        _exit(128 + signal);  // not reached: the default action of each of these ends the process
    }
};

InterruptWatch::InterruptWatch(CasesInFlight& cases) : state_(std::make_unique<State>(cases)) {
    sigemptyset(&state_->signals);
    for (const int signal : {SIGINT, SIGTERM, SIGHUP}) {
        // One that was ignored when the program started (nohup, a background job) stays ignored.
        struct sigaction current {};
        if (sigaction(signal, nullptr, &current) == 0 && current.sa_handler == SIG_IGN) {
            sigaddset(&state_->ignored_at_start, signal);
        } else {
            sigaddset(&state_->signals, signal);
        }
    }
    // The destructor's wake-up call, whether or not SIGHUP is watched.
    sigaddset(&state_->signals, SIGHUP);
    pthread_sigmask(SIG_BLOCK, &state_->signals, &state_->previous_mask);
    state_->watcher = std::thread([state = state_.get()] { state->watch(); });
}

InterruptWatch::~InterruptWatch() {
    state_->stopping.store(true);
    sigval wake{};
    wake.sival_ptr = state_.get();
    pthread_sigqueue(state_->watcher.native_handle(), SIGHUP, wake);
    state_->watcher.join();
    // A signal that came after the watcher stopped is delivered here, with its default effect.
    pthread_sigmask(SIG_SETMASK, &state_->previous_mask, nullptr);
}

}  // namespace kit
