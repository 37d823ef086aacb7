// The emulated PC with a UART at the default COM2 settings (0x2F8, IRQ 3)
// and a scripted peer on its line. Build it only inside a fresh process.
#ifndef FLX_TEST_EMULATED_PORT_H
#define FLX_TEST_EMULATED_PORT_H

#include <cstdio>
#include <functional>
#include <ostream>
#include <vector>

#include "pc/machine.h"
#include "scripted_peer.h"

namespace flxtest {

struct emulated_port {
    host::machine& m = host::machine::get();
    host::uart& uart;
    scripted_peer peer;
    std::uint16_t uart_base;

    explicit emulated_port(std::uint16_t base = 0x2F8, int irq = 3)
        : uart(m.add_uart(base, irq)), peer(m.clock), uart_base(base) {
        uart.attach(peer);
    }

    // Time moves on to `t` in one platform call, as a long instruction
    // would take it; with a closed delivery gate this is the way to wait.
    void advance_to(host::nanos t) { m.platform_call(t - m.clock.now()); }

    // The main line waits in cpu_relax until virtual time `t`.
    void run_until(host::nanos t) {
        while (m.clock.now() < t) {
            auto next = m.clock.next_event();
            if (next && *next <= t) m.relax();
            else m.platform_call(t - m.clock.now());
        }
    }
    void run_for(host::nanos d) { run_until(m.clock.now() + d); }
    // The main line waits in cpu_relax until `done` holds, at most `limit`.
    bool run_until(const std::function<bool()>& done, host::nanos limit) {
        host::nanos end = m.clock.now() + limit;
        while (!done()) {
            if (m.clock.now() >= end) return false;
            m.relax();
        }
        return true;
    }

    // One line of the bus log: write or read, port, and the value written.
    struct access {
        bool write;
        std::uint16_t port;
        std::uint8_t value;  // for writes; 0 for reads
        bool operator==(const access&) const = default;
    };
    void start_recording() {
        m.bus.log().clear();
        m.bus.set_recording(true);
    }
    // The interrupt flag at each access to the UART and the PIC from now on.
    std::vector<bool> if_at_access;
    void watch_interrupt_flag() {
        host::machine* pc = &m;
        host::uart* u = &uart;
        std::vector<bool>* seen = &if_at_access;
        std::uint16_t base = uart_base;
        m.bus.map(
            base, host::uart::port_count,
            [=](std::uint16_t p) {
                seen->push_back(pc->interrupts_enabled());
                return u->read(p - base);
            },
            [=](std::uint16_t p, std::uint8_t v) {
                seen->push_back(pc->interrupts_enabled());
                u->write(p - base, v);
            });
        m.bus.map(
            host::pic::command_port, 2,
            [=](std::uint16_t p) {
                seen->push_back(pc->interrupts_enabled());
                return pc->pic.in(p);
            },
            [=](std::uint16_t p, std::uint8_t v) {
                seen->push_back(pc->interrupts_enabled());
                pc->pic.out(p, v);
            });
    }

    std::vector<access> recorded() {
        m.bus.set_recording(false);
        std::vector<access> out;
        for (const auto& a : m.bus.log()) out.push_back({a.write, a.port, a.write ? a.value : std::uint8_t{0}});
        return out;
    }
};

inline void PrintTo(const emulated_port::access& a, std::ostream* os) {
    char buf[32];
    if (a.write) std::snprintf(buf, sizeof buf, "out %03X,%02X", a.port, a.value);
    else std::snprintf(buf, sizeof buf, "in %03X", a.port);
    *os << buf;
}

inline bool same(far_handler a, far_handler b) { return a.offset == b.offset && a.segment == b.segment; }

inline emulated_port::access rd(std::uint16_t port) { return {false, port, 0}; }
inline emulated_port::access wr(std::uint16_t port, std::uint8_t v) { return {true, port, v}; }

}  // namespace flxtest

#endif
