// Virtual time of the emulated PC, in integer nanoseconds, with an event
// queue. Devices publish their next event; waiting jumps to the earliest.
// Events live in a pool of slots that are used again (an event id names its
// slot and the slot's generation, so the id of an event that has run or was
// cancelled names nothing), in a short array kept in (time, order of
// scheduling) order, the next at its end; their callables are kept in place
// (event_fn.h).
#ifndef FLX_HOST_PC_CLOCK_H
#define FLX_HOST_PC_CLOCK_H

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "pc/event_fn.h"
#include "pc/interrupt_points.h"

namespace host {

using nanos = std::int64_t;

enum class pacing {
    max,   // as fast as the host can go (tests)
    real,  // virtual time follows the wall clock (a real line, the demo)
};

class clock {
public:
    using event_id = std::uint64_t;

    // An event that a device owns and sets again and again (a UART's frame
    // end, a modem's next sample): it takes its place in the queue like any
    // other, by time and order of scheduling, with no slot and no callable
    // to make. Arming an armed one moves it, as a cancel and a new schedule
    // would.
    class device_event {
    public:
        device_event(clock& c, void (*run)(void*), void* self) : clock_(c), run_(run), self_(self) {}
        ~device_event() { clock_.disarm(*this); }
        device_event(const device_event&) = delete;
        device_event& operator=(const device_event&) = delete;
        bool armed() const { return armed_; }

    private:
        friend class clock;
        clock& clock_;
        void (*run_)(void*);
        void* self_;
        bool armed_ = false;
    };
    void arm(device_event& e, nanos when) {
        if (e.armed_) remove(ref_of(e));
        if (when < points_.now) when = points_.now;
        e.armed_ = true;
        insert(when, ref_of(e));
    }
    void disarm(device_event& e) {
        if (!e.armed_) return;
        e.armed_ = false;
        remove(ref_of(e));
    }
    // Leaves an armed device event in its place among the events with
    // nothing to do when it comes (as an event whose work finds itself
    // outdated), and frees the device event for another time.
    void leave_as_empty(device_event& e);

    clock();

    nanos now() const { return points_.now; }
    // The time and deadline of the interrupt points, with the machine's
    // count of platform calls (platform_types.h reads them in place).
    interrupt_points& points() { return points_; }
    const interrupt_points& points() const { return points_; }

    // Runs `fn` when virtual time reaches `when` (never earlier than now).
    template <typename F>
    event_id schedule(nanos when, F&& fn) {
        return add(when, event_fn(std::forward<F>(fn)));
    }
    template <typename F>
    event_id schedule_in(nanos delay, F&& fn) {
        return add(points_.now + delay, event_fn(std::forward<F>(fn)));
    }
    // An id that has run, was cancelled or was never given is ignored.
    void cancel(event_id id);

    // Moves time forward by `delta`, running every event that falls due.
    // Inline: it is called at every platform call, and usually nothing is due.
    void advance(nanos delta) {
        nanos target = points_.now + delta;
        if (pacing_ == pacing::max && next_when() > target) {
            if (target > points_.now) points_.now = target;
            return;
        }
        advance_to(target);
    }
    // The interrupt points' one compare (machine::platform_call): until
    // virtual time reaches the point deadline, nothing is due and nothing
    // waits to be taken, and a point only moves time on. It is never later
    // than the next event; the machine sets it after each slow pass, and
    // anything that may have raised a request the CPU can take (the PIC, the
    // interrupt flag set) pulls it down to "always" (need_attention).
    bool quick_advance(nanos cost) {  // cost >= 0
        nanos target = points_.now + cost;
        if (target >= points_.deadline) return false;
        points_.now = target;
        return true;
    }
    void need_attention() { points_.deadline = always; }
    void set_point_deadline(nanos d) {
        nanos next = next_when();
        if (wall_horizon < next) next = wall_horizon;  // under real pacing the wall clock is asked there
        points_.deadline = next < d ? next : d;
    }
    static constexpr nanos always = INT64_MIN;
    static constexpr nanos never = INT64_MAX;

    // Jumps to the earliest event and runs it (and any others due then).
    // Returns false when nothing is scheduled.
    bool run_next();
    // The same, inline where time need not follow the wall clock.
    bool run_next_event() {
        if (pacing_ != pacing::max) return run_next();
        if (queued() == 0) return false;
        run_until(next_when());
        return true;
    }
    std::optional<nanos> next_event() const {
        if (queued() == 0) return std::nullopt;
        return next_when();
    }

    void set_pacing(pacing p);
    pacing current_pacing() const { return pacing_; }

    // Real pacing waits for the wall clock through this when it is set
    // (lines to the world outside, line_poller.h): it returns by the wall
    // time `due` (wall_now() units), and returns true earlier when it has
    // scheduled an event, so the earliest event is taken again.
    std::function<bool(nanos due)> wall_wait;
    // Under real pacing, the virtual time up to which events run without a
    // call to wall_wait: wall_wait moves it on as it reads the wall clock
    // (virtual time may run that far ahead of it), so that the time check
    // at every platform call is one compare. set_pacing resets it (never
    // under maximum pacing, which waits for nothing).
    nanos wall_horizon = never;
    static nanos wall_now();
    // The virtual time that a wall time stands for under real pacing.
    nanos virtual_at(nanos wall) const { return virtual_origin_ + (wall - wall_origin_); }

private:
    struct slot {
        event_fn fn;
        std::uint32_t generation = 1;
    };
    // What an entry of the queue runs: a device event (its address, which
    // is even) or a pooled one (slot number x 2 + 1).
    using event_ref = std::uintptr_t;
    static event_ref ref_of(device_event& e) { return reinterpret_cast<event_ref>(&e); }
    static event_ref ref_of_slot(std::uint32_t i) { return (event_ref{i} << 1) | 1; }
    struct entry {
        nanos when;
        event_ref what;
    };
    static constexpr std::uint32_t chunk_bits = 8;  // slots never move: chunks of 256
    slot& slot_at(std::uint32_t i) { return chunks_[i >> chunk_bits][i & ((1u << chunk_bits) - 1)]; }
    event_id add(nanos when, event_fn fn);
    // After every event due no later (this one was scheduled last); the
    // queue is short and a new event goes near its end, so those due before
    // it are moved by hand.
    void insert(nanos when, event_ref what) {
        if (when > never - 1) when = never - 1;  // before the guard
        if (when < points_.deadline) points_.deadline = when;
        if (size_ == capacity_) grow();
        entry* q = queue_.get();
        std::size_t at = size_++;
        for (; q[at - 1].when <= when; --at) q[at] = q[at - 1];  // the guard at 0 stops it
        q[at] = entry{when, what};
        if (when < next_) next_ = when;  // it is the next only if before every other
    }
    std::size_t find(event_ref what) const;  // the index of its entry, from the next on; 0 (the guard) if none
    void remove(event_ref what);  // the entry of `what`, if queued
    [[gnu::noinline]] void grow();
    std::uint32_t take_slot();
    void advance_to(nanos target);
    void run_until(nanos target) {
        entry* q = queue_.get();
        while (next_ <= target) {
            entry e = q[--size_];
            next_ = q[size_ - 1].when;
            points_.now = e.when;
            if (e.what & 1) {
                run_slot(static_cast<std::uint32_t>(e.what >> 1));
            } else {
                device_event& d = *reinterpret_cast<device_event*>(e.what);
                d.armed_ = false;
                d.run_(d.self_);
            }
            q = queue_.get();  // an event may have made the queue grow
        }
        if (target > points_.now) points_.now = target;
    }
    [[gnu::noinline]] void run_slot(std::uint32_t i);  // a pooled event, off the device events' path
    bool follow_wall_clock(nanos target);  // false: woken early

    // Latest first: the next event is at the end; of events at one time the
    // one scheduled first is nearer the end, so they run in scheduling order.
    // Entry 0 is a guard due at `never` that is never run, so the next
    // event's time is always at hand: `never` when nothing is queued.
    std::unique_ptr<entry[]> queue_;
    std::size_t size_ = 0;
    std::size_t capacity_ = 0;
    std::size_t queued() const { return size_ - 1; }
    nanos next_ = never;  // when the last entry is due (the guard's `never` if it is the last)
    nanos next_when() const { return next_; }
    std::vector<std::unique_ptr<slot[]>> chunks_;
    std::uint32_t slot_count_ = 0;
    std::vector<std::uint32_t> free_;
    pacing pacing_ = pacing::max;
    interrupt_points points_;  // now, point deadline, calls, site
    nanos wall_origin_ = 0;     // wall time (ns) at which virtual time was
    nanos virtual_origin_ = 0;  // virtual_origin_
};

}  // namespace host

#endif
