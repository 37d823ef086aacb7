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

void clock::insert(nanos when, std::uint32_t slot) {
    if (when < points_.deadline) points_.deadline = when;
    // After every event due no later (this one was scheduled last); the
    // queue is short and a new event goes near its end, so those due before
    // it are moved by hand.
    std::size_t at = queue_.size();
    queue_.push_back(entry{when, slot});
    entry* q = queue_.data();
    for (; at > 0 && q[at - 1].when <= when; --at) q[at] = q[at - 1];
    q[at] = entry{when, slot};
}

std::size_t clock::find_entry(std::uint32_t slot) const {
    for (std::size_t k = queue_.size(); k-- > 0;) {
        if (queue_[k].slot == slot) return k;
    }
    return queue_.size();
}

clock::event_id clock::add(nanos when, event_fn fn) {
    if (when < points_.now) when = points_.now;
    std::uint32_t i = take_slot();
    slot& s = slot_at(i);
    s.fn = std::move(fn);
    insert(when, i);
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
    std::size_t k = find_entry(i);
    if (k < queue_.size()) queue_.erase(queue_.begin() + static_cast<std::ptrdiff_t>(k));
}

clock::device_event::device_event(clock& c, void (*run)(void*), void* self)
    : clock_(c), run_(run), self_(self), index_(static_cast<std::uint32_t>(c.devices_.size())) {
    c.devices_.push_back(this);
}

clock::device_event::~device_event() {
    clock_.disarm(*this);
    clock_.devices_[index_] = nullptr;  // its number is not given again
}

void clock::arm(device_event& e, nanos when) {
    disarm(e);
    if (when < points_.now) when = points_.now;
    e.armed_ = true;
    insert(when, device_bit | e.index_);
}

void clock::disarm(device_event& e) {
    if (!e.armed_) return;
    e.armed_ = false;
    std::size_t k = find_entry(device_bit | e.index_);
    if (k < queue_.size()) queue_.erase(queue_.begin() + static_cast<std::ptrdiff_t>(k));
}

void clock::leave_as_empty(device_event& e) {
    if (!e.armed_) return;
    e.armed_ = false;
    std::size_t k = find_entry(device_bit | e.index_);
    if (k == queue_.size()) return;
    std::uint32_t i = take_slot();
    slot_at(i).fn = event_fn([] {});
    queue_[k].slot = i;  // the same place in the queue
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
        if (e.slot & device_bit) {
            device_event& d = *devices_[e.slot & ~device_bit];
            d.armed_ = false;
            d.run_(d.self_);
            continue;
        }
        run_slot(e.slot);
    }
    if (target > points_.now) points_.now = target;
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
        if (queue_.empty()) return false;
        nanos next = queue_.back().when;
        if (pacing_ == pacing::real && !follow_wall_clock(next)) continue;  // woken early
        run_until(next);
        return true;
    }
}

void clock::set_pacing(pacing p) {
    pacing_ = p;
    wall_horizon = p == pacing::real ? always : never;
    need_attention();
    wall_origin_ = wall_now();
    virtual_origin_ = points_.now;
}

}  // namespace host
