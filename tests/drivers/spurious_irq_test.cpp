// A spurious IRQ 7: the UART's request goes away while interrupts are off
// (the main line reads the byte itself), and when they come on again the
// 8259 answers the processor with IRQ 7's vector and no in-service bit. With
// the port on IRQ 7 ("/i=7") com_isr runs, finds nothing pending and sends
// its end of interrupt, which finds nothing in service; on IRQ 3 the BIOS's
// IRQ 7 handler sees an empty in-service register and sends none. Either way
// the rings, flags and the PIC are as they were.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "drivers/serial.h"
#include "emulated_port.h"
#include "fresh_process.h"
#include "frontend/settings.h"

namespace {

using flxtest::emulated_port;
using flxtest::rd;
using flxtest::wr;

struct driver_state {
    std::uint16_t rx_head, rx_tail, tx_head, tx_tail;
    std::uint8_t tx_busy, tx_stopped, flow_control;
    bool operator==(const driver_state&) const = default;
};

driver_state state_now() {
    return {rx_head.peek(), rx_tail.peek(), tx_head.peek(), tx_tail.peek(),
            tx_busy.peek(), tx_stopped.peek(), flow_control.peek()};
}

TEST(SpuriousIrq7, LeavesTheRingsFlagsAndInServiceRegisterAsTheyWere) {
    const struct {
        std::uint8_t irq;
        std::vector<emulated_port::access> after_sti;  // the bus accesses of what runs
        std::uint64_t eois;
    } cases[] = {
        {7, {rd(0x2F8 + UART_IIR), wr(0x20, 0x20)}, 1},  // com_isr: nothing pending, one EOI
        {3, {}, 0},                                       // the BIOS's handler: no EOI
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("port on IRQ " + std::to_string(c.irq));
        FLX_FRESH({
            settings.irq = c.irq;
            emulated_port port(0x2F8, c.irq);
            host::machine& m = port.m;
            com_open();
            com_send(0x41);  // some history in the rings
            port.advance_to(port.peer.inject(m.clock.now(), {0x42}, 57600));
            ASSERT_EQ(com_get(), 0x42);
            port.run_for(1'000'000);

            cpu_disable();
            port.advance_to(port.peer.inject(m.clock.now(), {0x43}, 57600));
            ASSERT_EQ(m.pic.irr() & (1u << c.irq), 1u << c.irq) << "the UART asks";
            ASSERT_EQ(port_in(0x2F8 + UART_RBR), 0x43);  // and takes it back
            ASSERT_EQ(m.pic.irr() & (1u << c.irq), 0u);
            driver_state before = state_now();
            std::uint64_t eois = m.pic.eoi_count();
            port.start_recording();
            cpu_enable();
            EXPECT_EQ(port.recorded(), c.after_sti);
            EXPECT_EQ(m.pic.spurious_count(), 1u);
            EXPECT_EQ(m.pic.isr(), 0) << "nothing in service, before or after";
            EXPECT_EQ(m.pic.eoi_count() - eois, c.eois);
            EXPECT_TRUE(state_now() == before) << "rings and flags untouched";
            EXPECT_TRUE(m.faults.empty()) << m.faults.front();
            com_close();
        });
    }
}

}  // namespace
