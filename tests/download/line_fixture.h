// The emulated PC with the default COM2 port and a scripted modem on its
// line, for tests of the protocol steps in a fresh process: tick arithmetic,
// a watcher that finds a countdown's last tick, and a handshake responder.
#ifndef FLX_TEST_LINE_FIXTURE_H
#define FLX_TEST_LINE_FIXTURE_H

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "../drivers/emulated_port.h"
#include "protocol/constants.h"
#include "pc/timer.h"

namespace flxtest {

constexpr host::nanos us = 1'000;
constexpr host::nanos ms = 1'000'000;
constexpr std::uint32_t user_rate = 57600;  // the default divisor of 2

inline host::nanos tick(std::uint64_t k) { return host::timer::tick_time(k); }

// The number of the first tick after `t`.
inline std::uint64_t first_tick_after(host::nanos t) {
    auto k = static_cast<std::uint64_t>(static_cast<unsigned __int128>(t) * host::timer::pit_hz /
                                        (host::timer::pit_divisor * 1'000'000'000ull));
    while (tick(k) <= t) ++k;
    return k;
}

// The n-th tick after `t`: where a countdown armed with n at `t` reads 0.
inline host::nanos nth_tick_after(host::nanos t, int n) { return tick(first_tick_after(t) + n - 1); }

// What at_last_tick found: the edge, and which tick after the store that
// last armed the countdown it is (n for a countdown armed with n).
struct last_tick {
    bool seen = false;
    host::nanos edge = 0;
    int after_store = 0;
};

// Watches `countdown` at every tick from now on, right after tick_handler
// has counted it down: a hook at int 1Ch that tick_handler chains to, so
// call it before com_open. The first time the countdown reads 1 while
// `armed()` holds, `fn` gets the time of the next tick: the edge at which
// it reads 0. A value other than one less than at the tick before (or 0
// after 0) shows a store between the two ticks; the result tells how many
// ticks after the last such store the edge is, which pins the figure the
// countdown was armed with, whatever the code under test armed it with.
template <class Countdown>
std::shared_ptr<last_tick> at_last_tick(host::machine& m, const Countdown& countdown, std::function<bool()> armed,
                                        std::function<void(host::nanos edge)> fn) {
    static std::uint16_t next_offset = 0xF100;
    auto found = std::make_shared<last_tick>();
    far_handler previous = m.vector(0x1C);
    if (m.code_name(previous) == "program") ADD_FAILURE() << "at_last_tick after com_open sees no tick";
    struct watch {
        std::uint16_t last_value;
        std::uint64_t store_tick = 0;  // the first tick after the last store
    };
    auto w = std::make_shared<watch>(watch{countdown.peek()});
    far_handler hook = m.bios_code(next_offset, "test_tick_watch", [&m, &countdown, armed, fn, found, w, previous] {
        std::uint64_t k = first_tick_after(m.clock.now()) - 1;  // the tick being served
        std::uint16_t v = countdown.peek();
        std::uint16_t expected = w->last_value > 0 ? static_cast<std::uint16_t>(w->last_value - 1) : 0;
        if (v != expected) w->store_tick = k;
        w->last_value = v;
        if (!found->seen && v == 1 && (!armed || armed())) {
            found->seen = true;
            found->edge = tick(k + 1);
            found->after_store = w->store_tick ? static_cast<int>(k + 1 - w->store_tick + 1) : 0;
            fn(found->edge);
        }
        m.call_as_interrupt(previous);
    });
    next_offset = static_cast<std::uint16_t>(next_offset + 0x10);
    m.set_vector(0x1C, hook);
    return found;
}

// Puts `bytes` on the wire so that the last one is in the receive ring just
// before `edge`, or starts just after it.
inline void inject_before(scripted_peer& peer, host::nanos edge, const std::vector<std::uint8_t>& bytes,
                          std::uint32_t rate = user_rate) {
    host::nanos length = static_cast<host::nanos>(bytes.size()) * host::frame_time(host::format_8n1, rate);
    peer.inject(edge - length - 200 * us, bytes, rate);
}
inline void inject_after(scripted_peer& peer, host::nanos edge, const std::vector<std::uint8_t>& bytes,
                         std::uint32_t rate = user_rate) {
    peer.inject(edge + 200 * us, bytes, rate);
}

// Puts `byte` on the wire so that the UART takes it (the middle of its stop
// bit) at the very time of `edge`: its receive interrupt and the tick come
// together, and the main line meets both in the same pass.
inline void inject_at_edge(scripted_peer& peer, host::nanos edge, std::uint8_t byte, std::uint32_t rate = user_rate) {
    host::nanos taken = host::bit_clock{0, rate}.at_half_bits(19);  // 8N1: 9.5 bits after the start
    peer.inject(edge - taken, {byte}, rate);
}

// A download monitor's side of the handshake, as a script: it answers the
// probe, echoes the sync byte, identifies itself and reports the erase.
struct handshake_script {
    std::vector<std::uint8_t> before_ack;  // e.g. an echo of the probe
    bool ack = true;
    std::uint8_t ack_byte = ack_bytes[0];
    bool echo = true;
    std::uint8_t echo_byte = sync_byte;
    host::nanos echo_delay = 140 * ms;  // after the sync byte: past the 2-tick drain
    std::vector<std::uint8_t> early_echo;  // sent during the drain, at 9600
    std::vector<std::uint8_t> id = {0xE2, 13, 0, 0x07};
    std::vector<std::uint8_t> status = {21, 22};
    host::nanos erase_time = 300 * ms;
};

// Follows the bytes the system sends and answers per the script. Records
// where each phase was seen.
struct scripted_monitor {
    emulated_port& port;
    handshake_script script;
    int probe_seen = 0;
    bool sync_seen = false;
    host::nanos sync_end = 0;
    std::vector<scripted_peer::sent> after_sync;  // what came after the sync byte

    scripted_monitor(emulated_port& p, handshake_script s) : port(p), script(std::move(s)) {
        port.peer.on_received = [this](const scripted_peer::sent& c) { seen(c); };
    }

    void seen(const scripted_peer::sent& c) {
        if (probe_seen < 10) {
            if (++probe_seen == 10 && script.ack) {
                std::vector<std::uint8_t> reply = script.before_ack;
                reply.push_back(script.ack_byte);
                port.peer.inject(c.end + 100 * us, reply, user_rate);
            }
            return;
        }
        if (!sync_seen) {
            sync_seen = true;
            sync_end = c.end;
            if (!script.early_echo.empty()) port.peer.inject(c.end + 1 * ms, script.early_echo, 9600);
            if (script.echo) {
                host::nanos done = port.peer.inject(c.end + script.echo_delay, {script.echo_byte}, 9600);
                if (!script.id.empty()) port.peer.inject(done + 2 * ms, script.id, user_rate);
            }
            return;
        }
        after_sync.push_back(c);
        if (after_sync.size() == 3 && !script.status.empty()) {
            port.peer.inject(c.end + 5 * ms, {script.status[0]}, user_rate);
            if (script.status.size() > 1) {
                port.peer.inject(c.end + script.erase_time, {script.status.begin() + 1, script.status.end()},
                                 user_rate);
            }
        }
    }

    std::vector<std::uint8_t> sent_after_sync() const {
        std::vector<std::uint8_t> v;
        for (const auto& c : after_sync) v.push_back(c.value);
        return v;
    }
};

}  // namespace flxtest

#endif
