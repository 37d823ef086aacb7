// The emulated PC with the default COM2 port and a scripted modem on its
// line, for tests of the protocol steps in a fresh process: tick arithmetic,
// a watcher that finds a countdown's last tick, and a handshake responder.
#ifndef FLX_TEST_LINE_FIXTURE_H
#define FLX_TEST_LINE_FIXTURE_H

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

// Watches `countdown` after every tick from now on. The first time it reads
// 1 while `armed()` holds, `fn` gets the time of the next tick: the edge at
// which it reads 0. The watcher looks a little after each tick, once the
// tick handler has run.
template <class Countdown>
void at_last_tick(host::machine& m, const Countdown& countdown, std::function<bool()> armed,
                  std::function<void(host::nanos edge)> fn) {
    constexpr host::nanos look_after = 300 * us;
    auto step = std::make_shared<std::function<void(std::uint64_t)>>();
    std::weak_ptr<std::function<void(std::uint64_t)>> weak = step;
    *step = [&m, &countdown, armed, fn, weak](std::uint64_t k) {
        std::uint16_t left = countdown.peek();
        if (left == 1 && (!armed || armed())) {
            fn(tick(k + 1));
            return;
        }
        auto self = weak.lock();
        m.clock.schedule(tick(k + 1) + look_after, [self, k] { (*self)(k + 1); });
    };
    std::uint64_t k = first_tick_after(m.clock.now());
    m.clock.schedule(tick(k) + look_after, [step, k] { (*step)(k); });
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
