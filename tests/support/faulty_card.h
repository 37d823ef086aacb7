// A serial card whose interrupt identification register never reports "none
// pending": at `base` it always reads `iir`, its receiver buffer reads 0x41,
// writes go nowhere, and it raises its IRQ every `period` (never when 0).
// Build it only inside a fresh process.
#ifndef FLX_TEST_FAULTY_CARD_H
#define FLX_TEST_FAULTY_CARD_H

#include <cstdint>

#include "pc/machine.h"

namespace flxtest {

struct faulty_card {
    static constexpr std::uint16_t iir_offset = 2;
    host::machine& m = host::machine::get();
    std::uint16_t base;
    int irq;
    std::uint8_t iir;
    host::nanos period;
    std::uint64_t iir_reads = 0;
    std::uint64_t raised = 0;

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
            m.pic.pulse(irq);
            ++raised;
            raise();
        });
    }
};

}  // namespace flxtest

#endif
