// The simulated modem on a serial line: the far end of the emulated UART.
// Its receiver samples the levels of the line with its own clock, as a
// UART does (host::sample_char), so a character sent at another bit rate
// than the one it listens at arrives garbled; while it waits for a probe it
// measures each character's start bit and takes it at the sender's rate
// (autobaud). Its transmitter clocks characters back to back at the rate
// the monitor asks for. What it does with the bytes is sim::monitor's.
#ifndef FLX_SIM_MODEM_MODEM_H
#define FLX_SIM_MODEM_MODEM_H

#include <cstdint>
#include <deque>

#include "pc/clock.h"
#include "pc/line.h"
#include "monitor.h"
#include "settings.h"

namespace sim {

class modem : public host::line, private link {
public:
    modem(host::clock& clock, settings s = {}, expected_images images = {});
    // The same with images that others hold too (null: none), not copied.
    modem(host::clock& clock, settings s, std::shared_ptr<const expected_images> images);

    // The UART starts sending `c` (host::line).
    void send(const host::wire_char& c) override;
    // The UART changed its rate during that character: it is sampled as it now is.
    void amend(const host::wire_char& c) override;

    modem_report report() const { return core_.report(); }
    const settings& config() const { return core_.config(); }
    // How the receiver takes characters now: a bit rate, receiver_autobaud
    // or receiver_off.
    std::uint32_t listening() const { return rx_how_; }

private:
    host::nanos transmit(std::uint8_t byte, std::uint32_t bit_rate, host::nanos not_before) override;
    void listen(std::uint32_t how) override;

    void look_for_edge(host::nanos from);
    void edge_seen(host::nanos edge);
    void sampled(host::nanos edge, std::uint32_t rate);
    std::uint32_t sender_rate_at(host::nanos t);
    void flush_held();

    host::clock& clock_;
    std::uint32_t rx_how_ = receiver_off;
    std::uint64_t rx_epoch_ = 0;
    host::wire_levels levels_;  // also who sent what when, for autobaud
    // The one character on the line, kept out of levels_ (then empty) while
    // it is all a receiver can still see: put there before levels_ is read.
    bool held_ = false;
    host::wire_char held_char_;
    host::nanos held_end_ = 0;
    bool receiving_ = false;  // an edge is awaited or a character is being sampled
    bool in_sampled_ = false;
    host::nanos ready_from_ = 0;
    host::nanos tx_free_ = 0;
    // The sample of the character under way, at the middle of its stop bit.
    host::clock::device_event sample_{clock_, [](void* m) { static_cast<modem*>(m)->sample_due(); }, this};
    host::nanos sample_edge_ = 0;
    std::uint32_t sample_rate_ = 0;
    std::uint64_t sample_epoch_ = 0;
    host::nanos sample_at_ = 0;  // sample_time(sample_edge_, stop bit, sample_rate_)
    host::nanos stop_offset_ = 0;  // sample_time(0, stop bit, stop_offset_rate_)
    std::uint32_t stop_offset_rate_ = 0;
    void sample_due() {
        if (sample_epoch_ == rx_epoch_) sampled(sample_edge_, sample_rate_);
    }
    monitor core_;  // last: it sets the receiver as it starts
};

}  // namespace sim

#endif
