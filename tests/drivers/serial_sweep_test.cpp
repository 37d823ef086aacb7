// The main line, com_isr and tick_handler share the rings, positions, flags
// and countdowns without locks. On the emulated PC every platform call and
// every load and store of that shared state is an instruction boundary where
// an interrupt may land. These tests hold a received byte, the THR-empty
// interrupt of a byte in flight (or not) and a timer tick pending, let them
// land together at each boundary of a com_put / com_start_tx / com_get /
// countdown sequence in turn (and nowhere else inside it), then let the PC
// run on without any further com_start_tx, and check that every byte arrived
// once, in order, in both directions, that no transmitter start was lost and
// that the tick was counted once. A copy of com_put with its two steps in
// the wrong order shows that the sweep finds such a fault.
//
// A boundary is known by the platform call's number, and a port access is
// one boundary with two sides: what is pending may land just before the
// access, and an interrupt that the access itself raises (a THR write, an
// EOI) lands right after it, as a real CPU takes it. The delivery gate opens
// at boundary k alone, so an interrupt raised by an access anywhere else in
// the sequence waits at the PIC until the sequence has ended.
#include <gtest/gtest.h>

#include <string>

#include "drivers/flow_control.h"
#include "drivers/serial.h"
#include "drivers/ticks.h"
#include "emulated_port.h"
#include "fresh_process.h"

namespace {

using flxtest::emulated_port;

constexpr std::uint32_t rate = 57600;
constexpr std::uint64_t sweep_end = 120;  // beyond the last boundary of the sequence

// A platform call that does nothing: an instruction boundary between two
// driver operations where an interrupt may land.
void boundary() { vector_get(0); }

// Planted fault: publishes the new position before the byte is in the ring,
// so com_isr may send the slot's old contents.
int16_t put_published_early(uint8_t b) {
    uint16_t head = tx_head;
    uint16_t next = static_cast<uint16_t>(head + 1 == tx_ring_size ? 0 : head + 1);
    tx_head = next;
    tx_ring[head] = b;
    return 0;
}

using put_fn = int16_t (*)(uint8_t);
enum class transmitter { busy, idle };

// What went wrong when the interrupts land at boundary k of the sequence;
// empty when nothing did.
std::string sweep_run(transmitter start, std::uint64_t k, put_fn put) {
    emulated_port port;
    host::machine& m = port.m;
    com_open();
    std::vector<std::uint8_t> expected_out;

    // Interrupts are held back from here on: a received byte, a timer tick
    // and, for a busy transmitter, the THR-empty interrupt of the byte in
    // flight wait at the PIC.
    m.delivery_gate = [](std::uint64_t) { return false; };
    timeout_ticks = 3;
    host::nanos tick = host::timer::tick_time(m.timer.bios_ticks() + 1);
    port.advance_to(std::max(tick, port.peer.inject(m.clock.now(), {0xC3}, rate)));
    if (start == transmitter::busy) {
        com_send(0xA0);
        expected_out.push_back(0xA0);
    }
    if (m.pic.irr() != ((1u << 0) | (1u << 3))) return "IRQ 0 and IRQ 3 are not both pending";

    std::uint64_t first = m.call_count() + 1;
    bool landed = false;
    m.delivery_gate = [&](std::uint64_t call) {
        if (call != first + k) return false;
        landed = true;
        return true;
    };
    std::vector<std::uint8_t> got;
    std::uint16_t delay_seen = 0;
    for (std::uint8_t b : {std::uint8_t{0x10}, ASCII_XON, ASCII_XOFF}) {  // XON and XOFF are plain data here
        put(b);
        expected_out.push_back(b);
        boundary();
        com_start_tx();
        boundary();
        int c = com_get();
        if (c != com_no_byte) got.push_back(static_cast<std::uint8_t>(c));
        boundary();
    }
    delay_ticks = 5;  // an arming store that may meet the tick
    delay_seen = delay_ticks;
    std::uint16_t timeout_seen = timeout_ticks;
    std::uint64_t length = m.call_count() + 1 - first;
    if (length >= sweep_end) return "the sequence is longer than the sweep";
    if (landed != (k < length)) return "the interrupts did not land where asked";
    if (timeout_seen != (landed ? 2 : 3)) return "the tick was not counted once: " + std::to_string(timeout_seen);
    if (delay_seen != 5 && delay_seen != 4) return "the arming store was lost: " + std::to_string(delay_seen);

    m.delivery_gate = nullptr;  // the PC runs on; the main line only receives
    port.run_until(
        [&] {
            for (int c; (c = com_get()) != com_no_byte;) got.push_back(static_cast<std::uint8_t>(c));
            return port.peer.received().size() >= expected_out.size() && !got.empty();
        },
        100'000'000);
    port.run_for(10'000'000);
    if (port.peer.values() != expected_out) return "the peer received other bytes than were queued";
    if (got != std::vector<std::uint8_t>{0xC3}) return "the received byte was lost or doubled";
    if (tx_busy != 0) return "the transmitter stayed busy";
    if (tx_head != tx_tail) return "bytes were left in the transmit ring";
    if (port.uart.overruns() != 0) return "the UART overran";
    if (!m.faults.empty()) return "fault: " + m.faults.front();
    return "";
}

// The boundaries at which the run went wrong, each with what went wrong.
std::vector<std::string> sweep(transmitter start, put_fn put) {
    std::vector<std::string> failures;
    for (std::uint64_t k = 0; k < sweep_end; ++k) {
        // The child ends with 0 when all was well, else 1, and says why.
        auto r = flxtest::in_fresh_process([&] {
            std::string why = sweep_run(start, k, put);
            if (!why.empty()) std::fprintf(stderr, "boundary %llu: %s\n", static_cast<unsigned long long>(k), why.c_str());
            host::machine::get().dos.exit(why.empty() ? 0 : 1);
        });
        if (r.failed || r.dos_exit != 0) failures.push_back("boundary " + std::to_string(k));
    }
    return failures;
}

std::string joined(const std::vector<std::string>& v) {
    std::string s;
    for (const auto& x : v) s += x + "\n";
    return s;
}

TEST(ComSweep, NothingLostWhereverTheInterruptsLandWithTheTransmitterBusyOrIdle) {
    for (transmitter t : {transmitter::busy, transmitter::idle}) {
        SCOPED_TRACE(t == transmitter::busy ? "transmitter busy" : "transmitter idle");
        auto failures = sweep(t, com_put);
        EXPECT_TRUE(failures.empty()) << joined(failures);
    }
}

TEST(ComSweep, FindsAPutThatPublishesItsPositionBeforeTheByte) {
    auto failures = sweep(transmitter::busy, put_published_early);
    EXPECT_FALSE(failures.empty()) << "no boundary showed the planted fault";
}

}  // namespace
