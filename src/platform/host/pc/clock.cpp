#include "pc/clock.h"

#include <chrono>
#include <thread>

namespace host {

nanos clock::wall_now() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

clock::event_id clock::schedule(nanos when, std::function<void()> fn) {
    if (when < now_) when = now_;
    event_id id = next_id_++;
    events_.emplace(std::make_pair(when, id), std::move(fn));
    when_.emplace(id, when);
    return id;
}

void clock::cancel(event_id id) {
    auto it = when_.find(id);
    if (it == when_.end()) return;
    events_.erase(std::make_pair(it->second, id));
    when_.erase(it);
}

std::optional<nanos> clock::next_event() const {
    if (events_.empty()) return std::nullopt;
    return events_.begin()->first.first;
}

void clock::run_until(nanos target) {
    while (!events_.empty() && events_.begin()->first.first <= target) {
        auto it = events_.begin();
        now_ = it->first.first;
        auto fn = std::move(it->second);
        when_.erase(it->first.second);
        events_.erase(it);
        fn();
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
    wall_origin_ = wall_now();
    virtual_origin_ = now_;
}

}  // namespace host
