/*
 * Keeps virtual time and runs scheduled work in time order. A callable goes into a pooled slot and
 * the queue holds only a reference to it; when it falls due, run_until passes the slot to
 * run_slot, which runs it and frees the slot. Under real pacing, advance_to and run_next let
 * follow_wall_clock hold them back before they run anything. Code that changes the queue must keep
 * next_ equal to the time of its last entry.
 */
#include "pc/clock.h"

#include <algorithm>
#include <chrono>
#include <thread>

namespace host {

nanos clock::wall_now() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

std::uint32_t clock::take_slot() {
    if (!free_.empty()) {
        std::uint32_t i = free_.back();
        free_.pop_back();
        return i;
    }
    std::uint32_t i = slot_count_++;
    if ((i >> chunk_bits) >= chunks_.size()) chunks_.emplace_back(new slot[1u << chunk_bits]);
    return i;
}

clock::clock() : queue_(new entry[16]), size_(1), capacity_(16) {
    queue_[0] = entry{never, 0};  // the guard
}

void clock::grow() {
    std::unique_ptr<entry[]> more(new entry[2 * capacity_]);
    std::copy(queue_.get(), queue_.get() + size_, more.get());
    queue_ = std::move(more);
    capacity_ *= 2;
}

std::size_t clock::find(event_ref what) const {
    // Searches from the next event backwards and stops before the guard, so 0 can mean "not
    // queued".
    for (std::size_t k = size_; k-- > 1;) {
        if (queue_[k].what == what) return k;
    }
    return 0;
}

void clock::remove(event_ref what) {
    const std::size_t k = find(what);
    if (k == 0) return;
    entry* q = queue_.get();
    std::copy(q + k + 1, q + size_, q + k);
    --size_;
    // The entry removed may have been the next one; with only the guard left this gives `never`.
    next_ = q[size_ - 1].when;
}

clock::event_id clock::add(nanos when, event_fn fn) {
    if (when < points_.now) when = points_.now;
    std::uint32_t i = take_slot();
    slot& s = slot_at(i);
    s.fn = std::move(fn);
    insert(when, ref_of_slot(i));
    // Generation in the high half, slot in the low: slot 3 in generation 1 gives 0x100000003.
    return (event_id{s.generation} << 32) | i;
}

void clock::cancel(event_id id) {
    std::uint32_t i = static_cast<std::uint32_t>(id);
    if (i >= slot_count_) return;
    slot& s = slot_at(i);
    if (s.generation != static_cast<std::uint32_t>(id >> 32) || !s.fn) return;
    s.fn.reset();
    ++s.generation;
    free_.push_back(i);
    remove(ref_of_slot(i));
}

void clock::leave_as_empty(device_event& e) {
    if (!e.armed_) return;
    e.armed_ = false;
    const std::size_t k = find(ref_of(e));
    if (k == 0) return;
    // This slot's id is given to nobody, so the empty event cannot be cancelled.
    std::uint32_t i = take_slot();
    slot_at(i).fn = event_fn([] {});
    queue_[k].what = ref_of_slot(i);  // the same place in the queue
}

void clock::run_slot(std::uint32_t i) {
    slot& s = slot_at(i);
    ++s.generation;  // its id names nothing from now on; the slot is not reused until it returns
    s.fn();          // run in place: slots never move
    s.fn.reset();
    free_.push_back(i);
}

bool clock::follow_wall_clock(nanos target) {
    if (pacing_ != pacing::real || target <= wall_horizon) return true;
    // With origins 5000 (wall) and 200 (virtual), target 500 is due at wall time 5300.
    nanos due = wall_origin_ + (target - virtual_origin_);
    if (wall_wait) return !wall_wait(due);
    nanos wait = due - wall_now();
    if (wait > 0) std::this_thread::sleep_for(std::chrono::nanoseconds(wait));
    return true;
}

void clock::advance_to(nanos target) {
    // What came in while waiting lies before the target: run_until takes it in order.
    if (target > wall_horizon) {
        while (!follow_wall_clock(target)) {
        }
    }
    run_until(target);
}

bool clock::run_next() {
    for (;;) {
        if (queued() == 0) return false;
        nanos next = next_when();
        // The wait may have scheduled an earlier event, so the next time is read again.
        if (pacing_ == pacing::real && !follow_wall_clock(next)) continue;  // woken early
        run_until(next);
        return true;
    }
}

void clock::set_pacing(pacing p) {
    pacing_ = p;
    wall_horizon = p == pacing::real ? always : never;
    // The current deadline was worked out from the old horizon.
    need_attention();
    wall_origin_ = wall_now();
    virtual_origin_ = points_.now;
}

}  // namespace host
