// The limit of one collect as a point in time, for both platforms' collect loops. The deadline
// counts from the child's start and covers everything the run waits for: the child's exit and
// the end of its output, which a process it started may hold open after it has exited.
#pragma once

#include <algorithm>
#include <chrono>
#include <optional>

#include "kit/process/child_process.hpp"
#include "kit/process/run_limits.hpp"

namespace kit {

class CollectClock {
  public:
    using Clock = std::chrono::steady_clock;

    CollectClock(Clock::time_point started, const RunLimits& limits)
        : started_(started), limit_(limits.deadline ? after(started, *limits.deadline) : kNone) {}

    // The child has been seen to exit, now.
    void child_exited() {
        exited_ = true;
        exited_after_ = Clock::now() - started_;
    }
    bool child_has_exited() const { return exited_; }
    // From the start until the child was seen to exit; zero while it has not.
    std::chrono::nanoseconds exited_after() const { return exited_after_; }

    // Whether the exit was seen only once the limit had run out, so that exited_after() bounds
    // the exit from above and no more.
    bool exit_seen_past_limit() const { return exited_ && started_ + exited_after_ >= limit_; }

    // How the collect ends if the limit has run out at `now`; CollectEnd::finished while not.
    CollectEnd expired(Clock::time_point now) const {
        if (now < limit_) {
            return CollectEnd::finished;
        }
        return exited_ ? CollectEnd::output_held_open : CollectEnd::deadline_passed;
    }

    // Whole milliseconds left at `now`, rounded up and at most `cap`; empty without a limit.
    std::optional<long long> milliseconds_left(Clock::time_point now, long long cap) const {
        if (limit_ == kNone) {
            return std::nullopt;
        }
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(limit_ - now).count();
        return std::clamp<long long>(left, 0, cap);
    }

  private:
    // No limit: a point that is never reached.
    static constexpr Clock::time_point kNone = Clock::time_point::max();

    // Far limits stand for none, so the sum cannot overflow.
    static Clock::time_point after(Clock::time_point from, std::chrono::milliseconds limit) {
        return limit >= std::chrono::hours(24 * 365) ? kNone : from + limit;
    }

    Clock::time_point started_;
    Clock::time_point limit_;
    bool exited_ = false;
    std::chrono::nanoseconds exited_after_{};
};

}  // namespace kit
