/*
 * Plays the far end of a serial line in virtual time. inject() delivers characters to the receiver
 * one after another, with free_at_ keeping a later call from overlapping an earlier one. In the
 * other direction send() and amend() keep the UART's frames in under_way_, and record_at_end()
 * schedules the clock event that copies each to received_.
 */
#include "drivers/flow_control.h"
#include "scripted_peer.h"

#include <algorithm>

namespace flxtest {

host::nanos scripted_peer::inject(host::nanos at, const std::vector<std::uint8_t>& bytes,
                                  std::uint32_t bit_rate, host::nanos gap, std::uint8_t format) {
    // The latest of the three wins: asked for 100 with the line busy until 250 and the clock at
    // 200, the first start bit falls at 250.
    host::nanos t = std::max({at, free_at_, clock_.now()});
    for (std::uint8_t b : bytes) {
        host::wire_char c{t, bit_rate, b, format};
        deliver(c);  // ahead of its start: the receiver samples it when due
        free_at_ = host::end_of(c);
        t = free_at_ + gap;
    }
    return free_at_;
}

std::vector<std::uint8_t> scripted_peer::noise(int count, std::uint32_t seed) {
    std::vector<std::uint8_t> out;
    // These shifts and XORs would keep a state of 0 at 0 forever, so seed 0 runs as seed 1.
    std::uint32_t x = seed ? seed : 1;
    while (static_cast<int>(out.size()) < count) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        auto b = static_cast<std::uint8_t>(x >> 24);
        // A skipped value is replaced by another draw, so the result still has `count` bytes.
        if (b != ASCII_XON && b != ASCII_XOFF) out.push_back(b);
    }
    return out;
}

host::nanos scripted_peer::inject_noise(host::nanos at, int count, std::uint32_t seed,
                                        std::uint32_t bit_rate) {
    return inject(at, noise(count, seed), bit_rate);
}

std::vector<std::uint8_t> scripted_peer::values() const {
    std::vector<std::uint8_t> v;
    for (const sent& s : received_) v.push_back(s.value);
    return v;
}

void scripted_peer::send(const host::wire_char& c) {
    under_way_.push_back({c, 0});
    record_at_end(under_way_.size() - 1);
}

void scripted_peer::amend(const host::wire_char& c) {
    // Searches from the newest frame back, by start time; an unknown start changes nothing.
    for (std::size_t i = under_way_.size(); i-- > 0;) {
        if (under_way_[i].c.start != c.start) continue;
        under_way_[i].c = c;
        ++under_way_[i].epoch;
        record_at_end(i);
        return;
    }
}

void scripted_peer::record_at_end(std::size_t i) {
    const host::wire_char& c = under_way_[i].c;
    std::uint64_t epoch = under_way_[i].epoch;
    // The event holds an index, not a reference, because under_way_ may move its frames as it
    // grows. Frames are not erased, so the index stays valid.
    clock_.schedule(host::end_of(c), [this, i, epoch] {
        if (under_way_[i].epoch != epoch) return;
        const host::wire_char& w = under_way_[i].c;
        sent s{w.start, host::end_of(w), w.value, w.bit_rate, w.format};
        if (w.later_rate != 0) {  // sampled as a receiver at the frame's first rate would
            host::wire_levels levels;
            levels.add(w);
            host::sampled_char got = host::sample_char(levels, w.start, w.bit_rate, w.format);
            s.value = got.value;
            s.garbled = true;
            s.framing_error = got.framing_error;
        }
        received_.push_back(s);
        if (on_received) on_received(s);
    });
}

}  // namespace flxtest
