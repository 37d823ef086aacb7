/*
 * Draws characters as level changes on two wires and writes them out in time order. character()
 * turns a frame into entries of pending_, and flush_before() sorts these and writes the ones that
 * can no longer be preceded by another. Text collects in out_ and reaches the file in large
 * pieces. finish() has to be called at the end: the destructor only closes the file and drops what
 * is still pending or buffered.
 */
#include "vcd_writer.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace flxtrace {

namespace {

// Rounds to the nearest microsecond, halves away from zero: 1500 ns gives 2 and -1500 ns gives -2.
std::int64_t to_us(nanos t) { return t >= 0 ? (t + 500) / 1000 : -((-t + 500) / 1000); }

// Indexed by wire number; the codes must match those in the header's $var lines.
const char wire_code[2] = {'!', '"'};  // the PC's TX, the modem's TX

}  // namespace

vcd_writer::vcd_writer(const std::string& path, const std::string& comment, nanos from) : path_(path) {
    file_ = std::fopen(path.c_str(), "w");
    if (!file_) {
        error_ = "cannot write " + path + ": " + std::strerror(errno);
        return;
    }
    std::string h = "$version flx-trace $end\n$comment\n" + comment + "\n$end\n$timescale 1 us $end\n"
                    "$scope module flx $end\n$var wire 1 ! PC_TX $end\n$var wire 1 \" MODEM_TX $end\n"
                    "$upscope $end\n$enddefinitions $end\n";
    write(h.data(), h.size());
    // A start before zero is moved to 0. Changes no later than last_us_ get no time line of their
    // own.
    last_us_ = std::max<std::int64_t>(0, to_us(from));
    put_time(last_us_);
    const char* idle = "$dumpvars\n1!\n1\"\n$end\n";
    write(idle, std::strlen(idle));
}

vcd_writer::~vcd_writer() {
    if (file_) std::fclose(file_);
}

void vcd_writer::write(const char* p, std::size_t n) {
    out_.append(p, n);
    if (out_.size() >= (1u << 20) && file_) {
        if (std::fwrite(out_.data(), 1, out_.size(), file_) != out_.size() && error_.empty())
            error_ = "cannot write " + path_ + ": " + std::strerror(errno ? errno : EIO);
        // Cleared even after a failed write, so the buffer stays bounded; error_ keeps the first
        // failure.
        out_.clear();
    }
}

void vcd_writer::put_time(std::int64_t us) {
    char buf[24];
    int n = std::snprintf(buf, sizeof buf, "#%lld\n", static_cast<long long>(us));
    write(buf, static_cast<std::size_t>(n));
}

void vcd_writer::character(bool from_pc, nanos start, std::uint32_t bit_rate, std::uint8_t format,
                           std::uint8_t value) {
    if (!file_ || bit_rate == 0) return;
    ++characters_;
    const std::uint8_t wire = from_pc ? 0 : 1;
    // The frame's bits as the emulated PC's line puts them on the wire,
    // each a level held for two half bits; the stop bits together for the
    // rest of the frame (1.5 stop bits are three half bits).
    host::wire_char c;
    c.value = value;
    c.format = format;
    const int bits = 1 + host::data_bits(format) + ((format & host::format_parity) ? 1 : 0);
    // Start bit, eight data bits, parity and the joined stop bits take 11 places at most.
    std::uint8_t levels[12];
    int halves[12];
    int n = 0;
    for (; n < bits; ++n) levels[n] = host::frame_bit(c, n), halves[n] = 2;
    levels[n] = 1, halves[n] = host::frame_half_bits(format) - 2 * bits;
    ++n;
    const std::int64_t begin = to_us(start);
    // Nothing later can start before this character's start bit.
    flush_before(begin);
    // Half a bit in nanoseconds. Edges are computed from the character's start, not from the
    // previous edge, so rounding does not add up: at 9600 bit/s a bit is drawn at 104 us, but ten
    // bits end at 1042 us, not 1040.
    const double half = 5e8 / static_cast<double>(bit_rate);
    int at_half = 0;
    for (int i = 0; i < n; ++i) {
        std::int64_t us = to_us(start + static_cast<nanos>(at_half * half + 0.5));
        pending_.push_back({us, order_++, wire, levels[i]});
        at_half += halves[i];
    }
    // The stop level adds no change at its end, so the frame's end is remembered for finish().
    line_end_us_[wire] = std::max(line_end_us_[wire], to_us(start + static_cast<nanos>(at_half * half + 0.5)));
}

void vcd_writer::flush_before(std::int64_t us) {
    if (pending_.empty()) return;
    // Both wires share pending_, and characters on them may overlap, so entries do not arrive
    // sorted by time.
    std::stable_sort(pending_.begin(), pending_.end(), [](const change& a, const change& b) {
        return a.us != b.us ? a.us < b.us : a.order < b.order;
    });
    std::size_t i = 0;
    for (; i < pending_.size() && pending_[i].us < us; ++i) {
        const change& c = pending_[i];
        // Equal neighbouring bits make no edge.
        if (level_[c.wire] == c.level) continue;
        // A change at a time already written (two characters overlapping
        // on one wire) goes at that time.
        if (c.us > last_us_) {
            last_us_ = c.us;
            put_time(c.us);
        }
        level_[c.wire] = c.level;
        char line[3] = {static_cast<char>('0' + c.level), wire_code[c.wire], '\n'};
        write(line, 3);
    }
    pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(i));
}

bool vcd_writer::finish(nanos until) {
    if (!file_) return false;
    flush_before(INT64_MAX);
    std::int64_t end = std::max({to_us(until), line_end_us_[0], line_end_us_[1]});
    // Written only when later than the last time, so that times never run backwards.
    if (end > last_us_) put_time(end);
    if (!out_.empty() && std::fwrite(out_.data(), 1, out_.size(), file_) != out_.size() && error_.empty())
        error_ = "cannot write " + path_ + ": " + std::strerror(errno ? errno : EIO);
    out_.clear();
    // Closing can fail too, as stdio may still hold data to write.
    if (std::fclose(file_) != 0 && error_.empty()) error_ = "cannot write " + path_ + ": " + std::strerror(errno);
    // Keeps the destructor from closing the file again.
    file_ = nullptr;
    return error_.empty();
}

}  // namespace flxtrace
