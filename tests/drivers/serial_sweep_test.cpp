// The main line and com_isr share the rings without locks. On the emulated
// PC an interrupt lands at a platform call; these tests let the pending UART
// interrupt land at each platform call of a com_put / com_start_tx / com_get
// sequence in turn (and nowhere else inside it), then let the PC run on
// without any further com_start_tx, and check that every byte arrived once,
// in order, in both directions, and that no transmitter start was lost.
//
// The machine takes interrupts before an access; a real CPU also takes one
// right after the OUT that raised it. A spy on the UART's ports adds that
// boundary after every access, so the THR write of com_start_tx is followed
// by a point where its own THR-empty interrupt may land.
#include <gtest/gtest.h>

#include <string>

#include "drivers/serial.h"
#include "emulated_port.h"
#include "fresh_process.h"

namespace {

using flxtest::emulated_port;

constexpr std::uint32_t rate = 57600;
constexpr std::uint64_t sweep_end = 120;  // beyond the last call of the sequence

// A platform call that does nothing: an instruction boundary between two
// driver operations where an interrupt may land.
void boundary() { vector_get(0); }

enum class transmitter { busy, idle };

void boundary_after_each_uart_access(emulated_port& port) {
    host::machine* pc = &port.m;
    host::uart* u = &port.uart;
    std::uint16_t base = port.uart_base;
    port.m.bus.map(
        base, host::uart::port_count,
        [=](std::uint16_t p) {
            std::uint8_t v = u->read(p - base);
            pc->platform_call(0);
            return v;
        },
        [=](std::uint16_t p, std::uint8_t v) {
            u->write(p - base, v);
            pc->platform_call(0);
        });
}

void sweep_run(transmitter start, std::uint64_t k) {
    emulated_port port;
    host::machine& m = port.m;
    com_open();
    boundary_after_each_uart_access(port);
    std::vector<std::uint8_t> expected_out;

    // Interrupts are held back from here on: a received byte is pending and,
    // for a busy transmitter, the THR-empty interrupt of the byte in flight.
    m.delivery_gate = [](std::uint64_t) { return false; };
    port.advance_to(port.peer.inject(m.clock.now(), {0xC3}, rate));
    if (start == transmitter::busy) {
        com_send(0xA0);
        expected_out.push_back(0xA0);
    }
    ASSERT_TRUE(m.pic.pending_vector().has_value());

    std::uint64_t first = m.call_count() + 1;
    bool landed = false;
    m.delivery_gate = [&](std::uint64_t call) {
        if (call != first + k) return false;
        landed = true;
        return true;
    };
    std::vector<std::uint8_t> got;
    for (std::uint8_t b : {0x10, 0x11, 0x13}) {  // XON and XOFF are plain data here
        com_put(b);
        expected_out.push_back(b);
        boundary();
        com_start_tx();
        boundary();
        int c = com_get();
        if (c != com_no_byte) got.push_back(static_cast<std::uint8_t>(c));
        boundary();
    }
    std::uint64_t length = m.call_count() + 1 - first;
    ASSERT_LT(length, sweep_end);
    EXPECT_EQ(landed, k < length);

    m.delivery_gate = nullptr;  // the PC runs on; the main line only receives
    port.run_until(
        [&] {
            for (int c; (c = com_get()) != com_no_byte;) got.push_back(static_cast<std::uint8_t>(c));
            return port.peer.received().size() >= expected_out.size() && !got.empty();
        },
        100'000'000);
    port.run_for(10'000'000);
    EXPECT_EQ(port.peer.values(), expected_out);
    EXPECT_EQ(got, std::vector<std::uint8_t>{0xC3});
    EXPECT_EQ(int{tx_busy}, 0);
    EXPECT_EQ(int{tx_head}, int{tx_tail});
    EXPECT_EQ(port.uart.overruns(), 0u);
    EXPECT_TRUE(m.faults.empty());
}

void sweep(transmitter start) {
    for (std::uint64_t k = 0; k < sweep_end; ++k) {
        SCOPED_TRACE("interrupt at call " + std::to_string(k) + " of the sequence");
        FLX_FRESH(sweep_run(start, k));
    }
}

TEST(ComSweep, NothingLostWhereverTheInterruptLandsWithTheTransmitterBusy) {
    sweep(transmitter::busy);
}

TEST(ComSweep, NothingLostWhereverTheInterruptLandsWithTheTransmitterIdle) {
    sweep(transmitter::idle);
}

}  // namespace
