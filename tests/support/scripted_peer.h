// The far end of a serial line for tests: it puts characters on the wire at
// chosen virtual times (single bytes, bursts, XON/XOFF, noise) and records
// every character the UART sends, with its times, bit rate and format.
#ifndef FLX_TEST_SCRIPTED_PEER_H
#define FLX_TEST_SCRIPTED_PEER_H

#include <cstdint>
#include <functional>
#include <vector>

#include "drivers/flow_control.h"
#include "pc/clock.h"
#include "pc/line.h"

namespace flxtest {

class scripted_peer : public host::line {
public:
    explicit scripted_peer(host::clock& clock) : clock_(clock) {}

    struct sent {
        host::nanos start;  // start bit began
        host::nanos end;    // stop bit ended: the peer has the byte
        std::uint8_t value;
        std::uint32_t bit_rate;
        std::uint8_t format;
        // The UART changed its rate in the middle of the frame: value is what
        // a receiver at the frame's first rate sampled.
        bool garbled = false;
        bool framing_error = false;
    };

    // Puts `bytes` on the wire 8N1 at `bit_rate`, the first start bit at
    // `at` (or when the peer's last character has ended, if later), each
    // following `gap` after the one before. Returns when the last one ends.
    host::nanos inject(host::nanos at, const std::vector<std::uint8_t>& bytes,
                       std::uint32_t bit_rate, host::nanos gap = 0,
                       std::uint8_t format = host::format_8n1);
    host::nanos inject_xon(host::nanos at, std::uint32_t bit_rate) { return inject(at, {ASCII_XON}, bit_rate); }
    host::nanos inject_xoff(host::nanos at, std::uint32_t bit_rate) { return inject(at, {ASCII_XOFF}, bit_rate); }
    // `count` bytes of deterministic noise from `seed` (never XON or XOFF).
    host::nanos inject_noise(host::nanos at, int count, std::uint32_t seed, std::uint32_t bit_rate);
    // The bytes that `inject_noise` sends for these arguments.
    static std::vector<std::uint8_t> noise(int count, std::uint32_t seed);

    // Everything the UART has sent whose stop bit has ended, in order.
    const std::vector<sent>& received() const { return received_; }
    std::vector<std::uint8_t> values() const;
    // Called as each character's stop bit ends, after it is recorded.
    std::function<void(const sent&)> on_received;

    void send(const host::wire_char& c) override;
    void amend(const host::wire_char& c) override;

private:
    host::clock& clock_;
    host::nanos free_at_ = 0;
    std::vector<sent> received_;
    // Frames under way, by start; each is recorded when its stop bit ends.
    struct frame {
        host::wire_char c;
        std::uint64_t epoch = 0;  // an amended frame's earlier record event is void
    };
    std::vector<frame> under_way_;
    void record_at_end(std::size_t i);
};

}  // namespace flxtest

#endif
