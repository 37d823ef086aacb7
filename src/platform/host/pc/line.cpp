/*
 * Turns serial characters into mark and space levels over virtual time, and levels back into
 * characters. A sender's characters queue up in wire_levels, each with its end time beside it, and
 * a level is worked out from the character's bits only when asked for. sample_char reads those
 * levels at the middle of each bit by the receiver's own clock and format, so a mismatch with the
 * sender shows up as wrong data, parity or framing. Characters go in by time order, and
 * forget_before drops the ones that are over.
 */
#include "pc/line.h"

namespace host {

namespace {

constexpr std::int64_t ns_per_second = 1000000000;

bool parity_enabled(std::uint8_t format) { return (format & format_parity) != 0; }

// Offset of bit boundary i from the start of a frame.
nanos boundary(int i, std::uint32_t bit_rate) {
    // Rounds down to a whole nanosecond: at 9600 bit/s boundary 1 is 104166, not 104166.67.
    return static_cast<nanos>(i) * ns_per_second / bit_rate;
}

}  // namespace

// True is mark. Bit 0 is the start bit, data follows lowest bit first, and any index past data and
// parity reads as stop. The value 0x07 has three ones, so even parity sends a mark and odd parity
// a space.
bool frame_bit(const wire_char& c, int i) {
    int data = data_bits(c.format);
    if (i == 0) return false;
    if (i <= data) return ((c.value >> (i - 1)) & 1) != 0;
    if (parity_enabled(c.format) && i == data + 1) {
        bool even = (c.format & format_even) != 0;
        // Stick parity ignores the data: mark without the even bit, space with it.
        if (c.format & format_stick) return !even;
        int ones = 0;
        for (int b = 0; b < data; ++b) ones += (c.value >> b) & 1;
        bool odd_ones = (ones & 1) != 0;
        return even ? odd_ones : !odd_ones;
    }
    return true;
}

std::string format_name(std::uint8_t format) {
    static const char parities[] = {'O', 'E', 'M', 'S'};
    std::string s = std::to_string(data_bits(format));
    s += (format & format_parity) ? parities[(format >> 4) & 3] : 'N';
    s += (format & format_two_stop) ? (data_bits(format) == 5 ? "1.5" : "2") : "1";
    return s;
}

namespace {

// Time of bit boundary i of a character.
nanos bit_time(const wire_char& c, int i) {
    if (c.later_rate == 0) return c.start + boundary(i, c.bit_rate);
    return c.timing().at_half_bits(2 * static_cast<std::int64_t>(i));
}

}  // namespace

nanos bit_clock::at_half_bits(std::int64_t half_bits) const {
    // Half bits keep 1.5 stop bits and mid-bit samples in integers. At 1000 bit/s, changing to
    // 2000 after 1000000 ns, half bit 4 would plainly fall at 2000000; the remaining bit takes
    // 500000, giving 1500000.
    nanos plain = start + half_bits * (ns_per_second / 2) / rate;
    if (later_rate == 0 || plain <= changed_at) return plain;
    // Half bits passed by changed_at, in units of 1 / (2 x 10^9 x rate):
    // what is left of the frame runs at the later rate.
    std::int64_t left = half_bits * (ns_per_second / 2) - (changed_at - start) * static_cast<std::int64_t>(rate);
    return changed_at + left / later_rate;
}

int frame_half_bits(std::uint8_t format) {
    int bits = 1 + data_bits(format) + (parity_enabled(format) ? 1 : 0);
    // With five data bits the two-stop setting means 1.5 stop bits, hence 3 halves; 8N1 comes to
    // 20 halves in all.
    int stop_halves = (format & format_two_stop) ? (data_bits(format) == 5 ? 3 : 4) : 2;
    return 2 * bits + stop_halves;
}

// A line carries one format at one rate for long runs: the last result is
// kept, so the 64-bit division is made once per change.
nanos frame_time(std::uint8_t format, std::uint32_t bit_rate) {
    thread_local std::uint8_t last_format = 0xFF;
    thread_local std::uint32_t last_rate = 0;
    thread_local nanos last = 0;
    if (format != last_format || bit_rate != last_rate) {
        last = static_cast<nanos>(frame_half_bits(format)) * ns_per_second / (2 * nanos{bit_rate});
        last_format = format;
        last_rate = bit_rate;
    }
    return last;
}

nanos sample_time(nanos edge, int k, std::uint32_t bit_rate) {
    // The offsets of the first samples at the last rate, computed once.
    constexpr int kept = 16;
    thread_local std::uint32_t rate = 0;
    thread_local nanos offsets[kept];
    // Sample k lies k + 1/2 bits after the edge; an index outside the table is computed directly.
    if (k < 0 || k >= kept) return edge + (2 * static_cast<nanos>(k) + 1) * ns_per_second / (2 * nanos{bit_rate});
    if (bit_rate != rate) {
        for (int i = 0; i < kept; ++i) offsets[i] = (2 * static_cast<nanos>(i) + 1) * ns_per_second / (2 * nanos{bit_rate});
        rate = bit_rate;
    }
    return edge + offsets[k];
}

void wire_levels::add(wire_char c) {
    // Bit times divide by the rate, so a character without one never enters the queue.
    if (c.bit_rate == 0) return;
    // A character can't start before the previous one ends; it is moved back to follow it.
    if (!empty() && c.start < ends_.back()) c.start = ends_.back();
    if (head_ > 0 && head_ == chars_.size()) {
        chars_.clear();
        ends_.clear();
        head_ = 0;
    } else if (head_ >= 64 && head_ * 2 >= chars_.size()) {
        chars_.erase(chars_.begin(), chars_.begin() + static_cast<std::ptrdiff_t>(head_));
        ends_.erase(ends_.begin(), ends_.begin() + static_cast<std::ptrdiff_t>(head_));
        head_ = 0;
    }
    chars_.push_back(c);
    ends_.push_back(end_of(c));
}

bool wire_levels::level(nanos t) const {
    for (std::size_t k = head_; k < chars_.size(); ++k) {
        const wire_char& c = chars_[k];
        if (t < c.start) return true;
        if (t >= ends_[k]) continue;
        if (c.later_rate != 0) {
            int i = 0;
            while (bit_time(c, i + 1) <= t) ++i;
            return frame_bit(c, i);
        }
        nanos offset = t - c.start;
        // The division can land one bit low because boundaries are rounded down: at 9600 bit/s
        // offset 104166 gives 0, yet boundary 1 is already reached.
        int i = static_cast<int>(offset * c.bit_rate / ns_per_second);
        while (boundary(i + 1, c.bit_rate) <= offset) ++i;
        while (i > 0 && boundary(i, c.bit_rate) > offset) --i;
        return frame_bit(c, i);
    }
    return true;
}

std::optional<nanos> wire_levels::falling_edge_from(nanos t) const {
    for (std::size_t k = head_; k < chars_.size(); ++k) {
        const wire_char& c = chars_[k];
        if (ends_[k] <= t) continue;
        if (c.start >= t) return c.start;  // mark (idle or a stop bit) before it
        // Stop bits are mark, so no fall can occur after the last data or parity bit.
        int last = data_bits(c.format) + (parity_enabled(c.format) ? 1 : 0);
        for (int i = 1; i <= last; ++i) {
            nanos b = bit_time(c, i);
            if (b >= t && frame_bit(c, i - 1) && !frame_bit(c, i)) return b;
        }
    }
    return std::nullopt;
}

// Only moves the head; add reclaims the space later. A character ending exactly at t stays.
void wire_levels::forget_before(nanos t) {
    while (!empty() && ends_[head_] < t) ++head_;
}

void wire_levels::amend(const wire_char& c) {
    for (std::size_t i = head_; i < chars_.size(); ++i) {
        wire_char& w = chars_[i];
        // Matches the start as stored, which add may have moved.
        if (w.start == c.start) {
            w = c;
            ends_[i] = end_of(c);
        }
    }
}

sampled_char sample_char(const wire_levels& levels, nanos edge, std::uint32_t bit_rate,
                         std::uint8_t format) {
    return sample_char(levels, bit_clock{edge, bit_rate}, format);
}

sampled_char sample_char(const wire_levels& levels, const bit_clock& clock, std::uint8_t format) {
    // Hides the namespace's sample_time so that samples follow the clock through a rate change;
    // edge and rate are ignored.
    auto sample_time = [&clock](nanos, int k, std::uint32_t) { return clock.at_half_bits(2 * k + 1); };
    nanos edge = clock.start;
    std::uint32_t bit_rate = clock.rate;
    sampled_char r;
    r.start_sample = sample_time(edge, 0, bit_rate);
    // A mark in the middle of the start bit means the edge was no real start, so nothing more is
    // sampled.
    if (levels.level(r.start_sample)) {
        r.false_start = true;
        r.done = r.start_sample;
        return r;
    }
    int data = data_bits(format);
    int k = 1;
    bool any_mark = false;
    for (int b = 0; b < data; ++b, ++k) {
        if (levels.level(sample_time(edge, k, bit_rate))) {
            r.value = static_cast<std::uint8_t>(r.value | (1u << b));
            any_mark = true;
        }
    }
    if (parity_enabled(format)) {
        bool got = levels.level(sample_time(edge, k, bit_rate));
        // Parity is recomputed from the data bits as received; start and rate play no part in it.
        wire_char expected{0, bit_rate, r.value, format};
        r.parity_error = got != frame_bit(expected, data + 1);
        any_mark = any_mark || got;
        ++k;
    }
    // Only the first stop bit is sampled, at 9.5 bits for 8N1, even when the format has two.
    r.done = sample_time(edge, k, bit_rate);
    bool stop = levels.level(r.done);
    r.framing_error = !stop;
    // A break needs space in every data, parity and stop sample; a single mark leaves just a
    // framing error.
    r.break_seen = !stop && !any_mark;
    return r;
}

}  // namespace host
