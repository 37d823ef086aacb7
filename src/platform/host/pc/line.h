// The wire end of a serial port: one character at a time in each direction,
// each carrying the bit rate and frame format its sender clocked it with, so
// that a receiver set to another rate samples the levels and gets garbage,
// as a real one does. The modem simulator, a real serial device or a TCP
// connection sit behind this interface.
#ifndef FLX_HOST_PC_LINE_H
#define FLX_HOST_PC_LINE_H

#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "pc/clock.h"

namespace host {

// Frame formats use the bits 0-5 of the 8250 line control register:
// word length 5-8, 1 or 2 (1.5 with 5 bits) stop bits, parity.
constexpr std::uint8_t format_bits = 0x3F;         // the frame format part of an LCR value
constexpr std::uint8_t format_word_length = 0x03;  // data bits less 5
constexpr std::uint8_t format_two_stop = 0x04;     // 2 stop bits (1.5 with 5 data bits)
constexpr std::uint8_t format_parity = 0x08;       // a parity bit follows the data
constexpr std::uint8_t format_even = 0x10;         // even parity
constexpr std::uint8_t format_stick = 0x20;        // stick parity: the bit is fixed
constexpr std::uint8_t format_8n1 = 0x03;

// A UART's bit clock over one frame: it began at `start` at `rate` and, when
// `later_rate` is nonzero, runs at that rate from `changed_at` on (a divisor
// written in the middle of the frame: the bit under way finishes its
// remaining part at the new rate, and so do the bits after it).
struct bit_clock {
    nanos start = 0;
    std::uint32_t rate = 0;
    nanos changed_at = 0;
    std::uint32_t later_rate = 0;
    // When `half_bits` half bits of the frame have passed.
    nanos at_half_bits(std::int64_t half_bits) const;
};

// One character on the wire.
struct wire_char {
    nanos start = 0;                  // leading edge of the start bit
    std::uint32_t bit_rate = 0;       // bits per second of the sender's clock
    std::uint8_t value = 0;           // the data bits as sent
    std::uint8_t format = format_8n1; // the sender's frame format
    // Set when the sender's rate changed while this character went out:
    // from `changed_at` on its bits run at `later_rate` (see bit_clock).
    nanos changed_at = 0;
    std::uint32_t later_rate = 0;

    bit_clock timing() const { return {start, bit_rate, changed_at, later_rate}; }
};

inline int data_bits(std::uint8_t format) { return 5 + (format & format_word_length); }
// Length of a frame (start, data, parity, stop bits) in half bits.
int frame_half_bits(std::uint8_t format);
// The level of bit i of a character's frame: 0 the start bit, then the data
// bits LSB first, the parity bit, the stop bits.
bool frame_bit(const wire_char& c, int i);
// A frame format as the trace writes it: "8N1", "7E2", "5N1.5".
std::string format_name(std::uint8_t format);
// Duration of a frame at `bit_rate`, in integer nanoseconds.
nanos frame_time(std::uint8_t format, std::uint32_t bit_rate);
inline nanos end_of(const wire_char& c) {
    if (c.later_rate == 0) return c.start + frame_time(c.format, c.bit_rate);
    return c.timing().at_half_bits(frame_half_bits(c.format));
}

// The far end of a line as a UART sees it.
class line {
public:
    using receiver = std::function<void(const wire_char&)>;
    virtual ~line() = default;

    // The UART starts sending `c`: called when its start bit begins.
    virtual void send(const wire_char& c) = 0;
    // The character last sent, which began at c.start, goes on at another
    // rate (its changed_at and later_rate are set): what is on the wire from
    // now on is `c`. A far end that samples the levels receives what a
    // receiver makes of it; one that ignores this gets the byte as sent.
    virtual void amend(const wire_char& c) { (void)c; }

    // The UART's bit rate, line control (LCR) or modem control (MCR)
    // register was written: a line to a real device follows them.
    virtual void settings_changed(std::uint32_t bit_rate, std::uint8_t lcr, std::uint8_t mcr) {
        (void)bit_rate, (void)lcr, (void)mcr;
    }

    // Whether the far end could have every character the UART gave the
    // line, and what came in until then is in the UART's receiver: until
    // then the UART does not read its transmitter empty (LSR TEMT), as a
    // real one does not while its last character is still on the wire. The
    // UART asks once its own registers are empty, until the answer is yes.
    // A line inside the process keeps the UART's own time and says yes at
    // once; a line to the world outside answers from the wall clock and
    // from what the host can tell of its own queue (real_line).
    virtual bool could_have_sent_all() { return true; }

    // Where the far end's characters go; set by the UART the line is
    // attached to.
    void set_receiver(receiver r) { receiver_ = std::move(r); }

protected:
    // Puts a character from the far end on the wire. Call it at or before
    // the time its start bit begins.
    void deliver(const wire_char& c) {
        if (receiver_) receiver_(c);
    }

private:
    receiver receiver_;
};

// The levels a sender has put on one direction of a line: idle is mark
// (true), a start bit is space (false).
class wire_levels {
public:
    // A sender cannot overlap its own characters: one that starts before
    // the last has ended is moved to start right after it.
    void add(wire_char c);
    bool level(nanos t) const;
    // The first change from mark to space at or after `t`.
    std::optional<nanos> falling_edge_from(nanos t) const;
    // Drops characters that have ended before `t`.
    void forget_before(nanos t);
    // Replaces the character that starts at c.start (a sender's amendment).
    void amend(const wire_char& c);
    bool empty() const { return head_ == chars_.size(); }
    // The characters, in time order, as they lie on the line.
    std::span<const wire_char> chars() const {
        return std::span<const wire_char>(chars_.data() + head_, chars_.size() - head_);
    }
    // When each of them ends (end_of), in the same order.
    std::span<const nanos> ends() const { return std::span<const nanos>(ends_.data() + head_, ends_.size() - head_); }

private:
    // Those from head_ on are on the line; the ones before it are
    // forgotten, and dropped from the array now and then. Each one's end
    // is kept beside it, worked out once.
    std::vector<wire_char> chars_;
    std::vector<nanos> ends_;
    std::size_t head_ = 0;
};

// What an 8250-style receiver makes of the levels: it saw a falling edge at
// `edge` and samples each bit in its middle with its own clock.
struct sampled_char {
    bool false_start = false;  // the start bit had gone again at its middle
    std::uint8_t value = 0;
    bool parity_error = false;
    bool framing_error = false;  // no stop bit
    bool break_seen = false;     // space for the whole frame
    nanos start_sample = 0;      // middle of the start bit
    nanos done = 0;              // middle of the first stop bit: data ready
};
sampled_char sample_char(const wire_levels& levels, nanos edge, std::uint32_t bit_rate,
                         std::uint8_t format);
// The same with a receiver whose own clock changed rate during the frame
// (clock.start is the edge).
sampled_char sample_char(const wire_levels& levels, const bit_clock& clock, std::uint8_t format);
// The time of sample k (0 = start bit) after a falling edge at `edge`.
nanos sample_time(nanos edge, int k, std::uint32_t bit_rate);

}  // namespace host

#endif
