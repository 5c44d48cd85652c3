// Linux: the signals are blocked in every thread and taken by one thread with sigwaitinfo, so
// nothing runs in a signal handler. Linux for pthread_sigqueue, a GNU extension, which wakes the
// watching thread alone with this state's address.
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <ctime>
#include <system_error>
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

// Dies of `signal`, so the parent sees what ended this program.
[[noreturn]] void die_of(int signal) {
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

timespec as_timespec(std::chrono::nanoseconds left) {
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(left);
    return {static_cast<time_t>(seconds.count()), static_cast<long>((left - seconds).count())};
}

}  // namespace

struct InterruptWatch::State {
    CasesInFlight& cases;
    sigset_t signals{};
    sigset_t previous_mask{};
    sigset_t ignored_at_start{};
    std::atomic<bool> stopping{false};
    std::atomic<int> ending_by{0};  // the first interruption's signal
    std::thread watcher;

    explicit State(CasesInFlight& in_flight) : cases(in_flight) { sigemptyset(&ignored_at_start); }

    bool ignored(int signal) const { return sigismember(&ignored_at_start, signal) == 1; }

    // A signal of the watched set that interrupts, or 0 for the destructor's wake-up call, one
    // ignored since the start, or a wait that timed out.
    int interruption(int signal, const siginfo_t& info) const {
        // The destructor wakes this thread with a signal aimed at it alone that carries this
        // state's address; anything else is a real interruption, even one that comes while the
        // program is ending.
        const bool wake =
            info.si_code == SI_QUEUE && info.si_pid == getpid() && info.si_value.sival_ptr == this;
        return signal > 0 && !wake && !ignored(signal) ? signal : 0;
    }

    void watch() {
        for (;;) {
            siginfo_t info{};
            const int signal = sigwaitinfo(&signals, &info);
            if (signal < 0) {
                continue;  // EINTR
            }
            if (interruption(signal, info) != 0) {
                end_on(signal);
            }
            if (stopping.load()) {
                return;
            }
        }
    }

    // The main thread reports and ends the program; this thread ends it instead when that takes
    // longer than the grace, or at a second interruption.
    [[noreturn]] void end_on(int signal) {
        ending_by.store(signal);
        cases.interrupt(signal_name(signal));
        const auto until = std::chrono::steady_clock::now() + kInterruptGrace;
        for (;;) {
            const auto left = until - std::chrono::steady_clock::now();
            if (left <= std::chrono::nanoseconds::zero()) {
                break;
            }
            const timespec wait = as_timespec(left);
            siginfo_t info{};
            const int again = sigtimedwait(&signals, &info, &wait);
            if (again < 0 && errno == EAGAIN) {
                break;
            }
            if (interruption(again, info) != 0) {
                break;
            }
        }
        cases.remove_held();
        die_of(signal);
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
    try {
        state_->watcher = std::thread([state = state_.get()] { state->watch(); });
    } catch (const std::system_error& error) {
        // No thread to spare (a process limit): the signals keep their default effect, which
        // ends the program at once, as it would without a watch.
        pthread_sigmask(SIG_SETMASK, &state_->previous_mask, nullptr);
        std::fprintf(stderr, "cannot watch for interruptions: %s\n", error.what());
    }
}

InterruptWatch::~InterruptWatch() {
    if (!state_->watcher.joinable()) {
        return;
    }
    end_if_interrupted();
    state_->stopping.store(true);
    sigval wake{};
    wake.sival_ptr = state_.get();
    pthread_sigqueue(state_->watcher.native_handle(), SIGHUP, wake);
    state_->watcher.join();
    // A signal that came after the watcher stopped is delivered here, with its default effect.
    pthread_sigmask(SIG_SETMASK, &state_->previous_mask, nullptr);
}

void InterruptWatch::end_if_interrupted() {
    if (const int signal = state_->ending_by.load(); signal != 0) {
        state_->cases.remove_held();
        die_of(signal);
    }
}

}  // namespace kit
