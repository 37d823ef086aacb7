// The system timer and the BIOS int 08h handler behind it.
#include <gtest/gtest.h>

#include <vector>

#include "fresh_process.h"
#include "pc/machine.h"
#include "platform.h"

namespace {

using host::machine;
using host::nanos;
using host::timer;

// Compared as a whole with the five expected times, so it must be empty when the run starts.
std::vector<nanos> irq0_times;
// Takes the place of the BIOS handler on vector 08h, so it has to send the EOI itself. Without it
// IRQ 0 would stay in service and hold back the next tick.
void record_irq0() {
    irq0_times.push_back(machine::get().clock.now());
    port_out(0x20, 0x20);
}

// Tick times are worked out from the total count and cut to whole nanoseconds, not summed from a
// rounded period: 18 x 54'925'401 is 988'657'218, two short of the expected value. Each relax()
// has to take in exactly one tick, as five calls must give five entries.
TEST(Timer, Irq0ComesExactlyAtEach65536thPitCycle) {
    EXPECT_EQ(timer::tick_time(1), 54'925'401);
    EXPECT_EQ(timer::tick_time(2), 109'850'802);
    EXPECT_EQ(timer::tick_time(18), 988'657'220);
    EXPECT_EQ(timer::tick_time(1193182), 65'536'000'000'000) << "65536 s, no drift";
    FLX_FRESH({
        machine& m = machine::get();
        m.costs = host::cost_model::fast();  // the handler runs at the edge itself
        vector_set(0x08, handler_entry(record_irq0));
        for (int i = 0; i < 5; ++i) m.relax();
        std::vector<nanos> want;
        for (std::uint64_t k = 1; k <= 5; ++k) want.push_back(timer::tick_time(k));
        EXPECT_EQ(irq0_times, want);
    });
}

// A snapshot from within int 1Ch. The test can look only after int 08h has returned, when the EOI
// has already changed the PIC's state.
struct in_1c {
    std::uint8_t isr;
    std::uint64_t eoi_count;
    std::uint32_t bios_ticks;
    bool if_set;
    // Asked of the PIC alone, so it shows the priority block separately from the cleared interrupt
    // flag.
    bool irq3_could_come;
};
std::vector<in_1c> seen_in_1c;
int irq3_runs = 0;

void user_tick() {
    machine& m = machine::get();
    m.pic.set_line(3, true);  // another IRQ arrives while int 1Ch runs
    (void)port_in(0x21);
    seen_in_1c.push_back({m.pic.isr(), m.pic.eoi_count(), m.timer.bios_ticks(),
                          m.interrupts_enabled(), m.pic.pending_vector().has_value()});
}

void irq3_handler() {
    // This handler's EOI is the second of the two counted.
    ++irq3_runs;
    port_out(0x20, 0x20);
}

// Mask 0xB0 has bits 0 to 3 clear, which lets both IRQ 0 and IRQ 3 through; IRQ 3 arrives at
// vector 08h + 3 = 0Bh.
TEST(Timer, BiosTickCountsThenCallsInt1cBeforeItsEoi) {
    FLX_FRESH({
        machine& m = machine::get();
        vector_set(0x0B, handler_entry(irq3_handler));
        port_out(0x21, 0xB0);  // IRQ 3 unmasked too
        // Not hooked: the BIOS calls the default int 1Ch.
        m.relax();
        EXPECT_EQ(m.timer.bios_ticks(), 1u);
        EXPECT_EQ(m.timer.int1c_default_calls(), 1u);

        std::uint64_t eois = m.pic.eoi_count();
        vector_set(0x1C, handler_entry(user_tick));
        m.relax();
        ASSERT_EQ(seen_in_1c.size(), 1u);
        const in_1c& s = seen_in_1c[0];
        EXPECT_EQ(s.isr & 0x01, 0x01) << "IRQ 0 still in service";
        EXPECT_EQ(s.eoi_count, eois) << "no EOI yet";
        EXPECT_EQ(s.bios_ticks, 2u) << "40:6C counted first";
        EXPECT_FALSE(s.if_set);
        EXPECT_FALSE(s.irq3_could_come) << "lower IRQs wait for the EOI";
        EXPECT_EQ(m.pic.isr(), 0);
        EXPECT_EQ(m.pic.eoi_count(), eois + 2) << "the BIOS's EOI, then IRQ 3's own";
        EXPECT_EQ(irq3_runs, 1) << "IRQ 3 taken once int 08h returned";
        EXPECT_EQ(m.timer.int1c_default_calls(), 1u);
    });
}

// Starting two below the limit, the three ticks give 0x1800AF, 0 with the midnight flag set, then
// 1.
TEST(Timer, BiosDayCountStartsAgainAtMidnightAndSaysSo) {
    FLX_FRESH({
        machine& m = machine::get();
        m.timer.set_bios_ticks(timer::ticks_per_day - 2);
        m.relax();
        EXPECT_EQ(m.timer.bios_ticks(), timer::ticks_per_day - 1);
        EXPECT_FALSE(m.timer.midnight());
        m.relax();
        EXPECT_EQ(m.timer.bios_ticks(), 0u) << "0x1800B0 is never seen";
        EXPECT_TRUE(m.timer.midnight());
        m.relax();
        EXPECT_EQ(m.timer.bios_ticks(), 1u);
    });
}

}  // namespace
