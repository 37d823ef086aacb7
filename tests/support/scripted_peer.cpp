#include "scripted_peer.h"

#include <algorithm>

namespace flxtest {

host::nanos scripted_peer::inject(host::nanos at, const std::vector<std::uint8_t>& bytes,
                                  std::uint32_t bit_rate, host::nanos gap, std::uint8_t format) {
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
    std::uint32_t x = seed ? seed : 1;
    while (static_cast<int>(out.size()) < count) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        auto b = static_cast<std::uint8_t>(x >> 24);
        if (b != 0x11 && b != 0x13) out.push_back(b);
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
    sent s{c.start, host::end_of(c), c.value, c.bit_rate, c.format};
    clock_.schedule(s.end, [this, s] {
        received_.push_back(s);
        if (on_received) on_received(s);
    });
}

}  // namespace flxtest
