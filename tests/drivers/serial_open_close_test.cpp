// com_open, com_close and com_set_divisor: what they do to the UART, the PIC
// and the vector table, in which order, and with interrupts off.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "drivers/serial.h"
#include "drivers/ticks.h"
#include "emulated_port.h"
#include "fresh_process.h"
#include "frontend/settings.h"

namespace {

using flxtest::emulated_port;
using flxtest::rd;
using flxtest::same;
using flxtest::wr;

// An empty list gives false, so a run in which the watcher saw no access at all cannot pass as one
// with interrupts off.
bool all_off(const std::vector<bool>& flags) {
    return !flags.empty() && std::none_of(flags.begin(), flags.end(), [](bool f) { return f; });
}

// Copies offset and segment into a far_handler, the type that same() compares.
far_handler saved_tick() { return {saved_tick_vector.offset, saved_tick_vector.segment}; }

// One place for the card. The tests derive the interrupt vector as 8 + irq, so IRQ 3 uses vector
// 0x0B and IRQ 7 uses 0x0F.
struct port_case {
    std::uint16_t base;
    std::uint8_t irq;
};

// The bus log is compared whole, so an extra, missing or swapped access fails the test. Between
// the writes of 0x80 and 0x00 to base + 3, offsets 0 and 1 are the divisor latch: 0x02 and 0x00
// give 115200 / 2 = 57600 bit/s. The mask write clears just the card's own bit: with IRQ 3, 0xB8
// would become 0xB0.
TEST(ComOpen, ProgramsTheUartAndThePicInOrderWithInterruptsOff) {
    for (port_case c : {port_case{0x2F8, 3}, port_case{0x3F8, 4}, port_case{0x2E8, 7}}) {
        // The base is printed in decimal: 0x2F8 shows as 760.
        SCOPED_TRACE("base " + std::to_string(c.base) + " irq " + std::to_string(c.irq));
        FLX_FRESH({
            settings.base_addr = c.base;
            settings.irq = c.irq;
            emulated_port port(c.base, c.irq);
            host::machine& m = port.m;
            const std::uint8_t vector = static_cast<std::uint8_t>(8 + c.irq);
            far_handler irq_before = m.vector(vector), tick_before = m.vector(0x1C);
            std::uint8_t imr_before = m.pic.imr();
            std::uint16_t b = c.base;

            port.watch_interrupt_flag();
            port.start_recording();
            cpu_disable();  // open enables interrupts whatever it found
            com_open();
            std::vector<emulated_port::access> expected = {
                rd(b + 3),                                        // DLAB check
                rd(b + 0), wr(b + 1, 0x03), rd(b + 1), rd(b + 2), wr(b + 2, 0x00),
                rd(b + 3), wr(b + 3, 0x80), wr(b + 0, 0x02), wr(b + 1, 0x00), wr(b + 3, 0x00),
                wr(b + 3, 0x03), wr(b + 4, 0x0B), rd(b + 4), rd(b + 5), rd(b + 6),
                rd(0x21), wr(0x21, static_cast<std::uint8_t>(imr_before & ~(1 << c.irq))),
                wr(0x20, 0x20)};
            EXPECT_EQ(port.recorded(), expected);
            EXPECT_TRUE(all_off(port.if_at_access));
            EXPECT_TRUE(m.interrupts_enabled());

            EXPECT_TRUE(same(m.vector(vector), handler_entry(com_isr)));
            EXPECT_TRUE(same(m.vector(0x1C), handler_entry_chained(tick_handler, &saved_tick_vector)));
            EXPECT_TRUE(same(saved_irq_vector, irq_before));
            EXPECT_TRUE(same(saved_tick(), tick_before));
            EXPECT_EQ(port.uart.interrupt_enable(), 0x03);
            EXPECT_EQ(port.uart.modem_control(), 0x0B);
            EXPECT_EQ(port.uart.bit_rate(), 57600u);
            port.run_for(100'000'000);
            EXPECT_TRUE(m.faults.empty());
            EXPECT_EQ(m.pic.irr() & (1 << c.irq), 0) << "nothing was left pending";
        });
    }
}

// With bit 7 of the line control register set, base + 1 is the high latch byte, and an interrupt
// enable value written there would be lost. So 0x83 has to become 0x03 before the first access to
// 0x2F8 or 0x2F9. The final divisor alone would not show a mistake, because com_open programs the
// latch again later; the log and the interrupt enable register do.
TEST(ComOpen, ClearsADivisorLatchLeftSelectedBeforeItsFirstAccesses) {
    FLX_FRESH({
        emulated_port port;
        port.m.out(0x2FB, 0x83);
        port.start_recording();
        com_open();
        auto log = port.recorded();
        ASSERT_GE(log.size(), 4u);
        EXPECT_EQ(log[0], rd(0x2FB));
        EXPECT_EQ(log[1], wr(0x2FB, 0x03));
        EXPECT_EQ(log[2], rd(0x2F8));
        EXPECT_EQ(log[3], wr(0x2F9, 0x03));
        EXPECT_EQ(port.uart.interrupt_enable(), 0x03) << "IER written, not the latch";
        EXPECT_EQ(port.uart.divisor(), 2);
    });
}

// The first byte leaves the ring at once and sets tx_busy, which stays 1 because no THR-empty
// interrupt follows. The next ten bytes fill the ring and the last nine are refused with 0, hence
// 11 accepted out of 20.
TEST(ComOpen, BaseWithoutAUartRaisesNothing) {
    FLX_FRESH({
        emulated_port port;  // at 0x2F8; the settings name a base with no card
        settings.base_addr = 0x3E8;
        com_open();
        int queued = 0;
        for (int i = 0; i < 20; ++i) queued += com_send(static_cast<std::uint8_t>(i)) != 0;
        EXPECT_EQ(queued, 11) << "the first went nowhere and never raised THR empty";
        EXPECT_EQ(int{tx_busy}, 1);
        port.run_for(200'000'000);
        EXPECT_EQ(com_get(), com_no_byte);
        EXPECT_TRUE(port.m.faults.empty());
        EXPECT_EQ(port.uart.chars_sent(), 0u);
    });
}

// A row gives the interrupt mask before com_open and the one expected after com_close.
struct close_case {
    std::uint8_t irq;
    // Set before com_open, which clears the IRQ's bit itself. Both IRQ 2 rows therefore reach
    // com_close with 0xB8, and ending at 0xBC in the second depends on the bit found at open
    // having been kept.
    std::uint8_t imr_before;
    std::uint8_t imr_after;
};

// Watching and recording start after com_open, so the log holds com_close's accesses alone: a mask
// read, a mask write and an end of interrupt, with no UART port among them. The vectors to compare
// with are taken before com_open replaces them.
TEST(ComClose, RestoresTheVectorsAndMasksTheIrqWithoutTouchingTheUart) {
    const close_case cases[] = {
        {3, 0xB8, 0xB8},  // masked before, masked after
        {4, 0xA8, 0xB8},  // open before: masked after all the same
        {5, 0xB8, 0xB8},
        {7, 0x38, 0xB8},
        {2, 0xB8, 0xB8},  // IRQ 2 keeps its bit: clear before, clear after
        {2, 0xBC, 0xBC},  // set before, set after
    };
    for (const close_case& c : cases) {
        SCOPED_TRACE("irq " + std::to_string(c.irq) + " imr " + std::to_string(c.imr_before));
        FLX_FRESH({
            settings.irq = c.irq;
            emulated_port port(0x2F8, c.irq);
            host::machine& m = port.m;
            m.pic.set_imr(c.imr_before);
            const std::uint8_t vector = static_cast<std::uint8_t>(8 + c.irq);
            far_handler irq_before = m.vector(vector), tick_before = m.vector(0x1C);

            com_open();
            EXPECT_EQ(m.pic.imr() & (1 << c.irq), 0);
            port.watch_interrupt_flag();
            port.start_recording();
            com_close();
            EXPECT_EQ(port.recorded(), (std::vector<emulated_port::access>{
                                           rd(0x21), wr(0x21, c.imr_after), wr(0x20, 0x20)}));
            EXPECT_TRUE(all_off(port.if_at_access));
            EXPECT_TRUE(m.interrupts_enabled());
            EXPECT_EQ(m.pic.imr(), c.imr_after);
            EXPECT_TRUE(same(m.vector(vector), irq_before));
            EXPECT_TRUE(same(m.vector(0x1C), tick_before));
            EXPECT_EQ(port.uart.modem_control(), 0x0B) << "DTR and RTS stay asserted";
            EXPECT_EQ(port.uart.interrupt_enable(), 0x03);
        });
    }
}

// Both passes run in one process on the same open port, so the second starts from the divisor the
// first one set.
TEST(ComSetDivisor, ChangesOnlyTheBitRateWithInterruptsOffForTheLatch) {
    FLX_FRESH({
        emulated_port port;
        com_open();
        std::uint8_t lcr = port.uart.line_control();
        for (bool caller_if : {true, false}) {
            SCOPED_TRACE(caller_if ? "called with interrupts on" : "called with interrupts off");
            // The two passes use different divisors, so a call that changed nothing would fail.
            // The last one, 6, stays in force for the byte sent after the loop: 115200 / 6 = 19200
            // bit/s.
            settings.divisor = caller_if ? 12 : 6;
            if (!caller_if) cpu_disable();
            // The flags of the first pass are still in the vector, and the count below is for a
            // single call.
            port.if_at_access.clear();
            // The mapped handlers call the UART and the PIC directly, so mapping them again in the
            // second pass does not record an access twice.
            port.watch_interrupt_flag();
            com_set_divisor();
            EXPECT_EQ(port.if_at_access.size(), 5u);
            EXPECT_TRUE(all_off(port.if_at_access));
            // Unlike com_open, which turns interrupts on whatever it found, this call must leave
            // them off for a caller that had them off.
            EXPECT_EQ(port.m.interrupts_enabled(), caller_if) << "the caller's state is back";
            // A latch bit left set here would send the next transmitted byte into the divisor.
            EXPECT_EQ(port.uart.line_control(), lcr);
            EXPECT_EQ(port.uart.divisor(), settings.divisor);
            // Undoes the second pass's cpu_disable, so that the byte below is sent with interrupts
            // on.
            cpu_enable();
        }
        ASSERT_NE(com_send('r'), 0);
        ASSERT_TRUE(port.run_until([&] { return port.peer.received().size() == 1; }, 10'000'000));
        EXPECT_EQ(port.peer.received()[0].bit_rate, 19200u);
        EXPECT_EQ(port.peer.received()[0].format, 0x03);
    });
}

}  // namespace
