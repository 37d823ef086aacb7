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

namespace {
// The heap's order: the earliest (time, order) on top.
struct later {
    template <typename E>
    bool operator()(const E& a, const E& b) const {
        return a.when != b.when ? a.when > b.when : a.order > b.order;
    }
};
}  // namespace

clock::event_id clock::add(nanos when, event_fn fn) {
    if (when < now_) when = now_;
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
    if (when < point_deadline_) point_deadline_ = when;
    heap_.push_back(entry{when, next_order_++, i, s.generation});
    std::push_heap(heap_.begin(), heap_.end(), later{});
    return (event_id{s.generation} << 32) | i;
}

void clock::pop_top() {
    std::pop_heap(heap_.begin(), heap_.end(), later{});
    heap_.pop_back();
}

void clock::drop_stale_top() {
    while (!heap_.empty() && slot_at(heap_.front().slot).generation != heap_.front().generation) pop_top();
}

void clock::cancel(event_id id) {
    std::uint32_t i = static_cast<std::uint32_t>(id);
    if (i >= slot_count_) return;
    slot& s = slot_at(i);
    if (s.generation != static_cast<std::uint32_t>(id >> 32) || !s.fn) return;
    s.fn.reset();
    ++s.generation;
    free_.push_back(i);
    drop_stale_top();
}

std::optional<nanos> clock::next_event() const {
    if (heap_.empty()) return std::nullopt;
    return heap_.front().when;
}

void clock::run_until(nanos target) {
    while (!heap_.empty() && heap_.front().when <= target) {
        entry e = heap_.front();
        pop_top();
        now_ = e.when;
        slot& s = slot_at(e.slot);
        ++s.generation;  // its id names nothing from now on; the slot is not reused until it returns
        s.fn();          // run in place: slots never move
        s.fn.reset();
        free_.push_back(e.slot);
        drop_stale_top();
    }
    if (target > now_) now_ = target;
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
    virtual_origin_ = now_;
}

}  // namespace host
