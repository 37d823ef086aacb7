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

clock::event_id clock::add(nanos when, event_fn fn) {
    if (when < points_.now) when = points_.now;
    std::uint32_t i;
    if (!free_.empty()) {
        i = free_.back();
        free_.pop_back();
    } else {
        i = slot_count_++;
        if ((i >> chunk_bits) >= chunks_.size()) chunks_.emplace_back(new slot[1u << chunk_bits]);
    }
    slot& s = slot_at(i);
    s.fn = std::move(fn);
    if (when < points_.deadline) points_.deadline = when;
    // After every event due no later (this one was scheduled last).
    std::size_t at = queue_.size();
    while (at > 0 && queue_[at - 1].when <= when) --at;
    queue_.insert(queue_.begin() + static_cast<std::ptrdiff_t>(at), entry{when, i});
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
    for (std::size_t k = queue_.size(); k-- > 0;) {
        if (queue_[k].slot == i) {
            queue_.erase(queue_.begin() + static_cast<std::ptrdiff_t>(k));
            break;
        }
    }
}

std::optional<nanos> clock::next_event() const {
    if (queue_.empty()) return std::nullopt;
    return queue_.back().when;
}

void clock::run_until(nanos target) {
    while (!queue_.empty() && queue_.back().when <= target) {
        entry e = queue_.back();
        queue_.pop_back();
        points_.now = e.when;
        slot& s = slot_at(e.slot);
        ++s.generation;  // its id names nothing from now on; the slot is not reused until it returns
        s.fn();          // run in place: slots never move
        s.fn.reset();
        free_.push_back(e.slot);
    }
    if (target > points_.now) points_.now = target;
}

bool clock::follow_wall_clock(nanos target) {
    if (pacing_ != pacing::real) return true;
    nanos due = wall_origin_ + (target - virtual_origin_);
    if (wall_wait) return !wall_wait(due);
    nanos wait = due - wall_now();
    if (wait > 0) std::this_thread::sleep_for(std::chrono::nanoseconds(wait));
    return true;
}

void clock::advance_to(nanos target) {
    // What came in while waiting lies before the target: run_until takes it in order.
    while (!follow_wall_clock(target)) {
    }
    run_until(target);
}

bool clock::run_next() {
    for (;;) {
        auto next = next_event();
        if (!next) return false;
        if (follow_wall_clock(*next)) {
            run_until(*next);
            return true;
        }
    }
}

void clock::set_pacing(pacing p) {
    pacing_ = p;
    need_attention();
    wall_origin_ = wall_now();
    virtual_origin_ = points_.now;
}

}  // namespace host
