// The program's own threads end when they are told to, every time: the watcher of slow runs and
// the pool's threads are started and ended over and over, and a round that does not end within a
// bound far above its normal few milliseconds fails the test. A wait that lost its wake-up (as a
// std::stop_token wait does now and then through the atomic-wait pool of GCC 12's libstdc++ on
// MinGW-w64) hangs the round for ever.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include "kit/runner/case_pool.hpp"
#include "kit/runner/cases_in_flight.hpp"
#include "kit/runner/slow_run_notice.hpp"

namespace {

constexpr int kRounds = 2000;
constexpr std::chrono::seconds kBound{120};

// Runs `round` kRounds times on a thread of its own. A round still going after kBound fails the
// test and ends this process, since its thread can be neither joined nor stopped.
void rounds_end_within_bound(const std::string& what, const std::function<void(int)>& round) {
    std::mutex mutex;
    std::condition_variable done;
    int finished = 0;
    std::thread runner([&] {
        for (int i = 0; i < kRounds; ++i) {
            round(i);
            const std::lock_guard lock(mutex);
            finished = i + 1;
            done.notify_all();
        }
    });
    std::unique_lock lock(mutex);
    if (!done.wait_for(lock, kBound, [&] { return finished == kRounds; })) {
        ADD_FAILURE() << what << ": round " << finished + 1 << " of " << kRounds
                      << " did not end within " << kBound.count() << " s";
        std::fflush(stdout);
        std::_Exit(1);
    }
    lock.unlock();
    runner.join();
}

TEST(ProgramThreads, SlowRunWatcherEndsWhenTheNoticeDoes) {
    rounds_end_within_bound("the slow-run notice", [](int i) {
        kit::CasesInFlight cases;
        const kit::SlowRunNotice notice(cases, "hook_chain", [](const std::string&) {});
        if (i % 2 == 1) {
            std::this_thread::yield();  // now the watcher is waiting, now it is not yet
        }
    });
}

void passes() {}

TEST(ProgramThreads, PoolThreadsEndWithThePool) {
    const kit::CaseEntry table[] = {{"a", passes}, {"b", passes}, {"c", passes}};
    rounds_end_within_bound("the case pool", [&](int) {
        const std::vector<kit::CaseRecord> outcomes = kit::run_concurrently(table, 3);
        ASSERT_EQ(outcomes.size(), 3u);
    });
}

}  // namespace
