// A serial card whose interrupt identification register never reports "none
// pending": at `base` it always reads `iir`, its receiver buffer reads 0x41,
// writes go nowhere, and it raises its IRQ every `period` (never when 0).
// Build it only inside a fresh process.
#ifndef FLX_TEST_FAULTY_CARD_H
#define FLX_TEST_FAULTY_CARD_H

#include <cstdint>
#include <ostream>

#include "pc/machine.h"

namespace flxtest {

// The identifications such a card may be stuck on, and what com_isr's bit
// tests make of each: bit 1 set takes the transmitter path, else bit 2 the
// receiver path, and with neither the pass ends at its first read. Each
// pass ends with one end of interrupt.
struct stuck_iir {
    const char* name;
    std::uint8_t iir;
    bool one_read_a_pass;  // the pass leaves at once; else it serves the pass limit
    bool receives;         // each cause takes a byte from the receiver buffer
};
inline constexpr stuck_iir stuck_iirs[] = {
    {"ReceivedData", 0x04, false, true},
    {"TransmitterEmpty", 0x02, false, false},
    {"ModemStatus", 0x00, true, false},       // not enabled: the MSR is not read
    {"LineStatus", 0x06, false, false},       // bit 1 is tested first: the transmitter path
};

inline void PrintTo(const stuck_iir& row, std::ostream* os) { *os << row.name; }  // for test names

struct faulty_card {
    static constexpr std::uint16_t iir_offset = 2;
    host::machine& m = host::machine::get();
    std::uint16_t base;
    int irq;
    std::uint8_t iir;
    host::nanos period;
    std::uint64_t iir_reads = 0;
    std::uint64_t raised = 0;
    std::uint64_t raised_unmasked = 0;  // while the PIC let IRQ `irq` through

    faulty_card(std::uint8_t iir_value, host::nanos repeat, std::uint16_t at = 0x2F8, int line = 3)
        : base(at), irq(line), iir(iir_value), period(repeat) {
        m.bus.map(
            base, 8,
            [this](std::uint16_t p) -> std::uint8_t {
                if (p == base + iir_offset) {
                    ++iir_reads;
                    return iir;
                }
                return p == base ? 0x41 : 0x00;
            },
            [](std::uint16_t, std::uint8_t) {});
        if (period > 0) raise();
    }
    void raise() {
        m.clock.schedule_in(period, [this] {
            if (!(m.pic.imr() & (1u << irq))) ++raised_unmasked;
            m.pic.pulse(irq);
            ++raised;
            raise();
        });
    }
};

}  // namespace flxtest

#endif
