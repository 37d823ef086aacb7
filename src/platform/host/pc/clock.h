// Virtual time of the emulated PC, in integer nanoseconds, with an event
// queue. Devices publish their next event; waiting jumps to the earliest.
#ifndef FLX_HOST_PC_CLOCK_H
#define FLX_HOST_PC_CLOCK_H

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <utility>

namespace host {

using nanos = std::int64_t;

enum class pacing {
    max,   // as fast as the host can go (tests)
    real,  // virtual time follows the wall clock (a real line, the demo)
};

class clock {
public:
    using event_id = std::uint64_t;

    nanos now() const { return now_; }

    // Runs `fn` when virtual time reaches `when` (never earlier than now).
    event_id schedule(nanos when, std::function<void()> fn);
    event_id schedule_in(nanos delay, std::function<void()> fn) {
        return schedule(now_ + delay, std::move(fn));
    }
    void cancel(event_id id);

    // Moves time forward by `delta`, running every event that falls due.
    // Inline: it is called at every platform call, and usually nothing is due.
    void advance(nanos delta) {
        nanos target = now_ + delta;
        if (pacing_ == pacing::max && (events_.empty() || events_.begin()->first.first > target)) {
            if (target > now_) now_ = target;
            return;
        }
        advance_to(target);
    }
    // Jumps to the earliest event and runs it (and any others due then).
    // Returns false when nothing is scheduled.
    bool run_next();
    std::optional<nanos> next_event() const;

    void set_pacing(pacing p);
    pacing current_pacing() const { return pacing_; }

    // Real pacing waits for the wall clock through this when it is set
    // (lines to the world outside, line_poller.h): it returns by the wall
    // time `due` (wall_now() units), and returns true earlier when it has
    // scheduled an event, so the earliest event is taken again.
    std::function<bool(nanos due)> wall_wait;
    static nanos wall_now();
    // The virtual time that a wall time stands for under real pacing.
    nanos virtual_at(nanos wall) const { return virtual_origin_ + (wall - wall_origin_); }

private:
    void advance_to(nanos target);
    void run_until(nanos target);
    bool follow_wall_clock(nanos target);  // false: woken early

    nanos now_ = 0;
    event_id next_id_ = 1;
    // Ordered by (time, id): events at the same time run in scheduling order.
    std::map<std::pair<nanos, event_id>, std::function<void()>> events_;
    std::map<event_id, nanos> when_;
    pacing pacing_ = pacing::max;
    nanos wall_origin_ = 0;     // wall time (ns) at which virtual time was
    nanos virtual_origin_ = 0;  // virtual_origin_
};

}  // namespace host

#endif
