// The PC's side of the line to a simulated modem, scripted in virtual time
// without an emulated PC: characters go to the modem at chosen times and bit
// rates, and what the modem sends is kept with its times and rates.
#ifndef FLX_TEST_SIM_LINE_SCRIPT_H
#define FLX_TEST_SIM_LINE_SCRIPT_H

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "drivers/flow_control.h"
#include "ihex.h"
#include "pc/line.h"
#include "modem.h"

namespace simtest {

using host::nanos;
using sim::ticks;

inline std::vector<std::uint8_t> read_file(const char* path) {
    std::ifstream f(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
}
inline std::vector<std::uint8_t> build_loader() { return read_file(FLX_LOADER_RAW); }
inline std::vector<std::uint8_t> build_code() { return read_file(FLX_CODE_RAW); }

// A small image: one segment of `n` firmware bytes at `paragraph` (its check
// value last when `check_value`), 16 bytes a record, a start record, the end.
inline std::vector<std::uint8_t> small_image(std::uint16_t paragraph, std::size_t n, std::uint8_t seed,
                                             bool check_value = true) {
    std::vector<std::uint8_t> fw;
    for (std::size_t i = 0; i < n; ++i) fw.push_back(static_cast<std::uint8_t>(seed + i * 37));
    if (check_value) ihex::append_check_value(fw);
    std::vector<ihex::record> rs;
    rs.push_back({ihex::type_extended_segment, 0,
                  {static_cast<std::uint8_t>(paragraph >> 8), static_cast<std::uint8_t>(paragraph)}});
    for (std::size_t at = 0; at < fw.size(); at += 16) {
        std::size_t len = std::min<std::size_t>(16, fw.size() - at);
        rs.push_back({ihex::type_data, static_cast<std::uint16_t>(at),
                      std::vector<std::uint8_t>(fw.begin() + static_cast<long>(at),
                                                fw.begin() + static_cast<long>(at + len))});
    }
    rs.push_back({ihex::type_start_segment, 0,
                  {static_cast<std::uint8_t>(paragraph >> 8), static_cast<std::uint8_t>(paragraph), 0, 0}});
    rs.push_back({ihex::type_end_of_file, 0, {}});
    return ihex::to_raw(rs);
}
inline std::vector<std::uint8_t> small_loader() { return small_image(0x0080, 200, 1); }
inline std::vector<std::uint8_t> small_code() { return small_image(0x1000, 600, 2); }
inline sim::expected_images small_images() { return {small_loader(), small_code()}; }

class line_script {
public:
    explicit line_script(sim::settings s = {}, sim::expected_images images = small_images())
        : modem(clock, s, std::move(images)) {
        modem.set_receiver([this](const host::wire_char& c) { from_modem.push_back(c); });
    }

    host::clock clock;
    sim::modem modem;
    std::vector<host::wire_char> from_modem;  // in order, delivered ahead of their start

    nanos now() const { return clock.now(); }
    void run_until(nanos t) {
        if (t > clock.now()) clock.advance(t - clock.now());
    }

    // Puts `bytes` on the line to the modem, back to back at `rate` from
    // `at` (or when the last one sent has ended). Returns the last one's end.
    nanos send(const std::vector<std::uint8_t>& bytes, std::uint32_t rate, nanos at = 0) {
        nanos t = std::max({at, free_, clock.now()});
        for (std::uint8_t b : bytes) {
            host::wire_char c{t, rate, b, host::format_8n1};
            clock.schedule(t, [this, c] { modem.send(c); });
            t = host::end_of(c);
        }
        free_ = t;
        return t;
    }

    // The modem's characters that start at or after `from` and have ended
    // by `limit`, up to `count`, waiting for them until `limit`.
    std::vector<host::wire_char> take(nanos from, std::size_t count, nanos limit) {
        auto found = [&] {
            std::vector<host::wire_char> v;
            for (const auto& c : from_modem) {
                if (c.start >= from && host::end_of(c) <= limit && v.size() < count) v.push_back(c);
            }
            return v;
        };
        while (found().size() < count && clock.now() < limit) {
            auto next = clock.next_event();
            if (!next || *next > limit) {
                run_until(limit);
                break;
            }
            clock.run_next();
        }
        auto v = found();
        if (!v.empty()) run_until(std::max(clock.now(), host::end_of(v.back())));
        return v;
    }
    std::optional<host::wire_char> take_one(nanos from, nanos limit) {
        auto v = take(from, 1, limit);
        if (v.empty()) return std::nullopt;
        return v[0];
    }
    static std::vector<std::uint8_t> values(const std::vector<host::wire_char>& v) {
        std::vector<std::uint8_t> out;
        for (const auto& c : v) out.push_back(c.value);
        return out;
    }

    // The PC's side of a handshake, as the system does it, at `rate`.
    struct handshake_seen {
        std::optional<host::wire_char> ack, echo;
        std::vector<host::wire_char> id, status;
        nanos probe_start = 0, probe_end = 0, sync_start = 0;
    };
    handshake_seen handshake(std::uint32_t rate, std::vector<std::uint8_t> entry,
                             nanos window = ticks(180)) {
        handshake_seen h;
        h.probe_start = std::max(clock.now(), free_);
        nanos window_end = h.probe_start + window;
        h.probe_end = send(std::vector<std::uint8_t>(probe_sequence, probe_sequence + probe_length), rate,
                           h.probe_start);
        // Bytes before an acknowledgement are skipped.
        nanos from = h.probe_start;
        while ((h.ack = take_one(from, window_end))) {
            if (std::find(ack_bytes, ack_bytes + ack_count, h.ack->value) != ack_bytes + ack_count) break;
            from = h.ack->start + 1;
        }
        nanos sync_at = h.ack ? host::end_of(*h.ack) + 20000 : window_end;
        h.sync_start = std::max(sync_at, free_);
        send({sync_byte}, sim::sync_rate, h.sync_start);
        nanos drain_end = h.sync_start + ticks(2);
        if (h.ack) {
            h.echo = take_one(drain_end, window_end);
            if (h.echo) h.id = take(host::end_of(*h.echo), 4, window_end);
        }
        if (h.id.size() == 4 && !entry.empty()) {
            send(entry, rate, host::end_of(h.id.back()) + 20000);
            h.status = take(free_, 2, free_ + ticks(2400));
        }
        return h;
    }

    // Streams `image` at `rate`, back to back, pausing from the end of an XOFF
    // to the end of the XON after it, as the system does: it stops at any
    // other byte from the modem, after 180 ticks of XOFF, or when
    // `stop_after` bytes have gone. Returns the end of the last byte sent.
    nanos stream(const std::vector<std::uint8_t>& image, std::uint32_t rate,
                 std::size_t stop_after = SIZE_MAX) {
        std::size_t seen = from_modem.size();
        std::size_t i = 0;
        bool stopped = false;
        nanos t = std::max(clock.now(), free_);
        nanos stopped_since = 0;
        std::size_t n = std::min(stop_after, image.size());
        while (i < n) {
            run_until(t);
            for (; seen < from_modem.size() && host::end_of(from_modem[seen]) <= clock.now(); ++seen) {
                std::uint8_t v = from_modem[seen].value;
                if (v == ASCII_XOFF && !stopped) {
                    stopped = true;
                    stopped_since = clock.now();
                } else if (v == ASCII_XON) {
                    stopped = false;
                } else if (v != ASCII_XOFF) {
                    free_ = t;
                    return t;
                }
            }
            if (stopped) {
                if (clock.now() - stopped_since >= ticks(180)) break;
                if (seen < from_modem.size()) t = std::max(t, host::end_of(from_modem[seen]));
                else if (auto next = clock.next_event()) t = std::max(t, *next);
                else return t;
                continue;
            }
            host::wire_char c{t, rate, image[i++], host::format_8n1};
            modem.send(c);
            t = host::end_of(c);
        }
        free_ = t;
        run_until(t);
        return t;
    }

private:
    nanos free_ = 0;
};

}  // namespace simtest

#endif
