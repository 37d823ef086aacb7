// Streams 64 KiB through com_put at each bit rate of the system, paced as a
// transmission stage paces an image (a drain wait whenever com_put reports
// more than 10 pending), and prints the line utilisation: bytes x 10 bits /
// bit rate over the virtual time from the first start bit to the last stop
// bit. Also prints the port accesses com_isr makes per byte sent.
#include <cstdint>
#include <cstdio>

#include "drivers/serial.h"
#include "frontend/settings.h"
#include "pc/machine.h"

namespace {

constexpr std::uint32_t stream_bytes = 65536;

class counting_line : public host::line {
public:
    void send(const host::wire_char& c) override {
        if (count == 0) first_start = c.start;
        last_end = host::end_of(c);
        if (c.bit_rate != expected_rate || c.format != host::format_8n1) ++wrong_format;
        ++count;
    }
    void restart(std::uint32_t rate) {
        count = 0;
        wrong_format = 0;
        expected_rate = rate;
    }

    std::uint64_t count = 0;
    std::uint64_t wrong_format = 0;
    std::uint32_t expected_rate = 0;
    host::nanos first_start = 0;
    host::nanos last_end = 0;
};

std::uint64_t isr_accesses = 0;

// Counts the accesses made from interrupt level. com_isr is the only handler
// that reaches the bus: the BIOS timer handler talks to the PIC directly.
void count_interrupt_level_accesses(host::machine& m, host::uart& u, std::uint16_t base) {
    auto at_interrupt_level = [&m] {
        if (m.interrupt_depth() > 0) ++isr_accesses;
    };
    m.bus.map(
        base, host::uart::port_count,
        [&u, base, at_interrupt_level](std::uint16_t p) {
            at_interrupt_level();
            return u.read(p - base);
        },
        [&u, base, at_interrupt_level](std::uint16_t p, std::uint8_t v) {
            at_interrupt_level();
            u.write(p - base, v);
        });
    m.bus.map(
        host::pic::command_port, 2,
        [&m, at_interrupt_level](std::uint16_t p) {
            at_interrupt_level();
            return m.pic.in(p);
        },
        [&m, at_interrupt_level](std::uint16_t p, std::uint8_t v) {
            at_interrupt_level();
            m.pic.out(p, v);
        });
}

std::uint16_t free_distance() { return static_cast<std::uint16_t>((tx_tail - tx_head) & (tx_ring_size - 1)); }

// The pacing of a transmission stage, without the receive checks and time
// limits (the line sends nothing back here).
void stream() {
    for (std::uint32_t i = 0; i < stream_bytes; ++i) {
        if (com_put(static_cast<std::uint8_t>(i * 31 + 7)) == 0) {
            com_start_tx();
            com_get();
            continue;
        }
        for (;;) {  // drain wait: until the ring is empty
            com_start_tx();
            if (free_distance() <= tx_ring_size / 2) break;
            cpu_relax();
        }
    }
}

}  // namespace

int main() {
    host::machine& m = host::machine::get();
    host::uart& u = m.add_uart(settings.base_addr, settings.irq);
    counting_line wire;
    u.attach(wire);
    count_interrupt_level_accesses(m, u, settings.base_addr);
    com_open();

    const struct {
        std::uint8_t divisor;
        std::uint32_t rate;
    } rates[] = {{12, 9600}, {6, 19200}, {3, 38400}, {2, 57600}, {1, 115200}};

    std::printf("64 KiB through com_put, drain wait above 10 pending (virtual time)\n");
    std::printf("%8s  %14s  %14s  %12s  %16s  %9s\n", "bps", "ideal ns", "first-last ns", "utilisation",
                "com_isr accesses", "per byte");
    for (const auto& r : rates) {
        settings.divisor = r.divisor;
        com_set_divisor();
        wire.restart(r.rate);
        isr_accesses = 0;
        stream();
        while (wire.count < stream_bytes || m.clock.now() < wire.last_end || tx_busy) cpu_relax();

        // bytes x 10 bits / rate, in ns; the ratio in parts per million.
        unsigned __int128 ideal_ns_x_rate = static_cast<unsigned __int128>(stream_bytes) * 10 * 1000000000u;
        host::nanos span = wire.last_end - wire.first_start;
        auto ideal_ns = static_cast<std::uint64_t>(ideal_ns_x_rate / r.rate);
        auto ppm = static_cast<std::uint64_t>(ideal_ns_x_rate * 1000000u / (r.rate * static_cast<unsigned __int128>(span)));
        std::uint64_t per_byte_x10000 = (isr_accesses * 10000 + stream_bytes / 2) / stream_bytes;
        std::printf("%8u  %14llu  %14lld  %7llu.%04llu%%  %16llu  %4llu.%04llu\n", r.rate,
                    static_cast<unsigned long long>(ideal_ns), static_cast<long long>(span),
                    static_cast<unsigned long long>(ppm / 10000),
                    static_cast<unsigned long long>(ppm % 10000),
                    static_cast<unsigned long long>(isr_accesses),
                    static_cast<unsigned long long>(per_byte_x10000 / 10000),
                    static_cast<unsigned long long>(per_byte_x10000 % 10000));
        if (wire.count != stream_bytes || wire.wrong_format != 0) {
            std::printf("  unexpected: %llu bytes, %llu at the wrong rate or format\n",
                        static_cast<unsigned long long>(wire.count),
                        static_cast<unsigned long long>(wire.wrong_format));
        }
    }
    com_close();
    return 0;
}
