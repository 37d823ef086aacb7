// Bytes through the driver: the thresholds of com_put and com_send, both
// rings across their ends, XON/XOFF, and com_isr's passes.
#include <gtest/gtest.h>

#include <string>

#include "drivers/flow_control.h"
#include "drivers/serial.h"
#include "emulated_port.h"
#include "fresh_process.h"
#include "frontend/settings.h"

namespace {

using flxtest::emulated_port;

// An 8N1 frame is ten bits, about 174 µs at this rate, so 20 ms has room for some 115 bytes. A
// quiet line for that long shows that nothing is being sent.
constexpr std::uint32_t rate = 57600;  // the default divisor of 2
constexpr host::nanos ms = 1'000'000;

// The mask brings a negative difference back into range once the head has wrapped, which needs a
// ring size that is a power of two. With 8192 slots, head 3 and tail 8190 give -8187, masked to 5.
// A full lap reads as 0.
std::uint16_t pending() { return static_cast<std::uint16_t>((tx_head - tx_tail) & (tx_ring_size - 1)); }

// Seven is odd, so 256 bytes in a row all differ, and a lost or doubled byte puts the rest out of
// step with the expected vector. Seed 3 gives 3, 10, 17 and so on, modulo 256.
std::vector<std::uint8_t> pattern(int count, int seed) {
    std::vector<std::uint8_t> v;
    for (int i = 0; i < count; ++i) v.push_back(static_cast<std::uint8_t>(i * 7 + seed));
    return v;
}

// The -1 of com_put is a warning, not a refusal: the eleventh byte is in the ring and arrives with
// the others once com_start_tx runs.
TEST(ComPut, ReportsMoreThanTenPendingAndNeverStartsTheTransmitter) {
    // Driver state is global, so each body needs a fresh process. Later tests compare ring
    // positions with absolute values that count from zero.
    FLX_FRESH({
        emulated_port port;
        com_open();
        for (int i = 1; i <= 10; ++i) {
            // The count includes the byte just stored: the tenth call leaves ten pending and still
            // returns 0, the eleventh returns -1.
            EXPECT_EQ(com_put(static_cast<std::uint8_t>(i)), 0) << i << " pending";
        }
        EXPECT_EQ(com_put(11), -1) << "11 pending";
        port.run_for(20 * ms);
        EXPECT_TRUE(port.peer.received().empty());
        com_start_tx();
        ASSERT_TRUE(port.run_until([&] { return port.peer.received().size() == 11; }, 50 * ms));
        EXPECT_EQ(port.peer.values(), (std::vector<std::uint8_t>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}));
    });
}

// com_put stores even when no room is left, so heeding -1 is up to the caller. The transmitter is
// never started here and the tail stays at 0: 8191 puts bring the head to 8191, and one more
// brings it to 0, equal to the tail.
TEST(ComPut, FreeDistanceOfAFullLapIsZeroAndTheRingReadsEmpty) {
    FLX_FRESH({
        emulated_port port;
        com_open();
        for (int i = 0; i < tx_ring_size - 2; ++i) com_put(0x55);
        EXPECT_EQ(com_put(0x55), -1) << "8191 pending: free distance 1";
        EXPECT_EQ(int{tx_head}, tx_ring_size - 1);
        EXPECT_EQ(com_put(0x55), -1) << "free distance 0, not 8192";
        EXPECT_EQ(int{tx_head}, 0) << "the last position moves to the first";
        com_start_tx();  // the ring reads as empty: the lap is lost
        port.run_for(20 * ms);
        EXPECT_TRUE(port.peer.received().empty());
    });
}

// The peer's XOFF holds the transmitter so that the count can grow; otherwise com_send would start
// sending at once. Flow control has to be on before the XOFF arrives, or it would be stored as
// data.
TEST(ComSend, QueuesUpToTenPendingAndRefusesAtTen) {
    FLX_FRESH({
        emulated_port port;
        com_open();
        flow_control = 1;  // as a transmission stage sets it
        port.peer.inject_xoff(0, rate);
        ASSERT_TRUE(port.run_until([] { return tx_stopped == 1; }, 10 * ms));
        for (int i = 0; i < 10; ++i) {
            EXPECT_EQ(pending(), i);
            // Here -1 means queued and 0 refused, unlike com_put. The check comes before the
            // store: the tenth call sees nine pending and is accepted, the next sees ten and
            // leaves the ring alone.
            EXPECT_EQ(com_send(static_cast<std::uint8_t>(i)), -1);
        }
        EXPECT_EQ(com_send(0xEE), 0);
        EXPECT_EQ(pending(), 10);
        EXPECT_EQ(int{tx_ring[(tx_head + tx_ring_size - 1) % tx_ring_size]}, 9) << "0xEE was not queued";
        port.run_for(20 * ms);
        EXPECT_TRUE(port.peer.received().empty());
    });
}

// The return value alone tells whether a byte was stored: 0 leaves the old 0x5A in place, -1 goes
// with a new value. The extra millisecond after the frame's end gives com_isr time to put the byte
// in the ring.
TEST(ComReceive, EmptyRingLeavesTheVariableAndAByteIsStored) {
    FLX_FRESH({
        emulated_port port;
        com_open();
        std::uint8_t v = 0x5A;
        EXPECT_EQ(com_receive(v), 0);
        EXPECT_EQ(v, 0x5A);
        port.run_until(port.peer.inject(0, {0xA7}, rate));
        port.run_for(ms);
        EXPECT_EQ(com_receive(v), -1);
        EXPECT_EQ(v, 0xA7);
        EXPECT_EQ(com_get(), com_no_byte);
    });
}

// Each stream is 100 bytes longer than its ring, so every position wraps once and ends at 100. The
// 8292 outgoing frames take about 1.44 s, well inside the 5 s limit that ends the loop if a byte
// goes missing. The third incoming byte is 19, XOFF, which must pass as data.
TEST(ComRings, BytesSurviveWrappingInBothDirectionsAtOnce) {
    FLX_FRESH({
        emulated_port port;
        com_open();
        const auto out = pattern(tx_ring_size + 100, 3);
        const auto in = pattern(rx_ring_size + 100, 5);
        port.peer.inject(0, in, rate);
        std::vector<std::uint8_t> got;
        std::size_t next = 0;
        while (port.peer.received().size() < out.size() || got.size() < in.size()) {
            // The index moves on only when com_send accepts the byte, so a refused one is offered
            // again in the next round.
            if (next < out.size() && com_send(out[next]) != 0) ++next;
            else cpu_relax();
            // The receive ring has to be drained as the loop goes: it holds 2047 bytes and 2148
            // come in.
            for (int c; (c = com_get()) != com_no_byte;) got.push_back(static_cast<std::uint8_t>(c));
            ASSERT_LT(port.m.clock.now(), 5'000 * ms);
        }
        EXPECT_EQ(port.peer.values(), out);
        EXPECT_EQ(got, in);
        EXPECT_EQ(int{tx_head}, 100);
        EXPECT_EQ(int{tx_tail}, 100);
        EXPECT_EQ(int{rx_head}, 100);
        EXPECT_EQ(int{rx_tail}, 100);
        EXPECT_EQ(port.uart.overruns(), 0u);
    });
}

// One slot stays free so that a full ring differs from an empty one. Of the 2050 bytes sent with
// nobody reading, the first 2047 are kept and the last three dropped: the newest are lost, not the
// oldest.
TEST(ComIsr, DropsAByteThatArrivesWhile2047Wait) {
    FLX_FRESH({
        emulated_port port;
        com_open();
        const auto in = pattern(rx_ring_size + 2, 1);
        port.run_until(port.peer.inject(0, in, rate));
        port.run_for(ms);
        std::vector<std::uint8_t> got;
        for (int c; (c = com_get()) != com_no_byte;) got.push_back(static_cast<std::uint8_t>(c));
        EXPECT_EQ(got, std::vector<std::uint8_t>(in.begin(), in.begin() + rx_ring_size - 1));
    });
}

// The closed gate lets both causes build up behind a single request on IRQ 3. Recording covers
// only the platform call at which the interrupt is taken, so the log holds this one pass and
// nothing from the setup.
TEST(ComIsr, OnePassServesReceiveAndTransmitterEmptyWithOneEoi) {
    FLX_FRESH({
        emulated_port port;
        host::machine& m = port.m;
        com_open();
        m.delivery_gate = [](std::uint64_t) { return false; };
        ASSERT_NE(com_send('t'), 0);  // THR empty is pending at once
        port.advance_to(port.peer.inject(m.clock.now(), {'r'}, rate));
        ASSERT_EQ(m.pic.irr() & 0x08, 0x08);
        std::uint64_t eoi_before = m.pic.eoi_count();
        m.bus.log().clear();
        m.bus.set_recording(true);
        m.delivery_gate = nullptr;
        m.platform_call(0);
        m.bus.set_recording(false);
        const auto& log = m.bus.log();
        ASSERT_EQ(log.size(), 5u);
        auto is_in = [](const host::io_bus::access& a, std::uint16_t port, std::uint8_t v) {
            // Reads of 0x2FA are the interrupt identification. Reading 0x02 there also clears the
            // THR-empty cause, so the next read gives 0x01, none pending, and the pass ends.
            return !a.write && a.port == port && a.value == v;
        };
        EXPECT_TRUE(is_in(log[0], 0x2FA, 0x04)) << "received data first";
        EXPECT_TRUE(is_in(log[1], 0x2F8, 'r'));
        EXPECT_TRUE(is_in(log[2], 0x2FA, 0x02)) << "then THR empty: nothing more to send";
        EXPECT_TRUE(is_in(log[3], 0x2FA, 0x01));
        EXPECT_TRUE(log[4].write && log[4].port == 0x20 && log[4].value == 0x20);
        EXPECT_EQ(m.pic.eoi_count() - eoi_before, 1u);
        EXPECT_EQ(int{tx_busy}, 0);
        EXPECT_EQ(com_get(), 'r');
    });
}

// Once the first byte has arrived, the second is in the shift register and the holding register is
// empty, so an empty holding register alone must not count as idle. The checks sit 2 µs either
// side of the computed end of the second frame.
TEST(ComTxIdle, OnlyOnceTheLastByteHasLeftTheShiftRegister) {
    // Two bytes: while either is in the ring, the holding register or the
    // shift register the transmitter is busy; idle from the end of the
    // second one's stop bit. The line status is read only with an empty ring.
    FLX_FRESH({
        emulated_port port;
        com_open();
        EXPECT_EQ(com_tx_idle(), -1) << "nothing was ever queued";
        com_put(0x41);
        com_put(0x42);
        port.start_recording();
        EXPECT_EQ(com_tx_idle(), 0) << "in the ring";
        EXPECT_TRUE(port.recorded().empty()) << "no line status read while the ring holds bytes";
        com_start_tx();
        ASSERT_TRUE(port.run_until([&] { return port.peer.received().size() == 1; }, 10 * ms));
        EXPECT_EQ(int{tx_tail}, int{tx_head});
        // The second byte follows the first at once.
        host::nanos end = port.peer.received()[0].end + host::frame_time(host::format_8n1, rate);
        EXPECT_EQ(com_tx_idle(), 0) << "ring empty, the second byte in the UART";
        port.run_until(end - 2'000);
        EXPECT_EQ(com_tx_idle(), 0) << "the second byte still shifting out";
        port.run_until(end + 2'000);
        EXPECT_EQ(port.peer.received().size(), 2u);
        port.start_recording();
        EXPECT_EQ(com_tx_idle(), -1);
        EXPECT_EQ(port.recorded(), (std::vector<emulated_port::access>{flxtest::rd(0x2FD)}));
    });
}

// The last byte is an XOFF on purpose: taken as control, it would leave tx_stopped set and the
// send at the end would never reach the peer.
TEST(FlowControl, OffStoresXonAndXoffAsData) {
    FLX_FRESH({
        emulated_port port;
        com_open();
        port.run_until(port.peer.inject(0, {ASCII_XOFF, ASCII_XON, ASCII_XOFF}, rate));
        port.run_for(ms);
        EXPECT_EQ(com_get(), ASCII_XOFF);
        EXPECT_EQ(com_get(), ASCII_XON);
        EXPECT_EQ(com_get(), ASCII_XOFF);
        EXPECT_EQ(int{tx_stopped}, 0);
        ASSERT_NE(com_send('s'), 0);
        EXPECT_TRUE(port.run_until([&] { return port.peer.received().size() == 1; }, 10 * ms));
    });
}

// Stopping clears tx_busy while bytes still wait in the ring, so after XON no THR-empty interrupt
// is due to carry on. The main line has to call com_start_tx itself.
TEST(FlowControl, XoffStopsAtTheNextThrEmptyAndOnlyComStartTxRestarts) {
    FLX_FRESH({
        emulated_port port;
        com_open();
        flow_control = 1;
        const auto out = pattern(11, 9);
        host::nanos xoff_done = 0;
        port.peer.on_received = [&](const flxtest::scripted_peer::sent&) {
            // Testing for exactly three sends a single XOFF. Its end time is kept, since bytes
            // that start before it cannot have been held back; eleven bytes are enough to leave
            // some in the ring.
            if (port.peer.received().size() == 3) xoff_done = port.peer.inject_xoff(port.m.clock.now(), rate);
        };
        for (std::uint8_t b : out) com_put(b);
        com_start_tx();
        port.run_for(50 * ms);
        std::size_t n = port.peer.received().size();
        EXPECT_LT(n, out.size());
        int started_after_xoff = 0;
        for (const auto& s : port.peer.received()) started_after_xoff += s.start >= xoff_done;
        EXPECT_LE(started_after_xoff, 1) << "only the byte already handed over goes out";
        EXPECT_EQ(int{tx_busy}, 0);
        EXPECT_EQ(int{tx_stopped}, 1);
        EXPECT_EQ(pending(), out.size() - n);

        port.run_until(port.peer.inject_xon(port.m.clock.now(), rate));
        port.run_for(50 * ms);
        EXPECT_EQ(int{tx_stopped}, 0);
        EXPECT_EQ(port.peer.received().size(), n) << "XON alone restarts nothing";

        com_start_tx();
        port.run_for(50 * ms);
        EXPECT_EQ(port.peer.values(), out);
        EXPECT_EQ(com_get(), com_no_byte) << "XON and XOFF are never stored";
    });
}

}  // namespace
