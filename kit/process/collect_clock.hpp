// The limits of one collect as points in time, for both platforms' collect loops. While the
// child runs, the deadline counts from its start; once it has exited, only the linger counts,
// from that moment, since the child itself was in time.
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
        : linger_(limits.linger),
          limit_(limits.deadline ? after(started, *limits.deadline) : kNone) {}

    // From now on only the linger counts.
    void child_exited() {
        exited_ = true;
        limit_ = after(Clock::now(), linger_);
    }
    bool child_has_exited() const { return exited_; }

    // The limit that has run out at `now`; CollectEnd::finished while none has.
    CollectEnd expired(Clock::time_point now) const {
        if (now < limit_) {
            return CollectEnd::finished;
        }
        return exited_ ? CollectEnd::output_held_open : CollectEnd::deadline_passed;
    }

    // Whole milliseconds left at `now`, rounded up and at most `cap`; empty while no limit counts.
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

    std::chrono::milliseconds linger_;
    Clock::time_point limit_;
    bool exited_ = false;
};

}  // namespace kit
