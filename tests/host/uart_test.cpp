// The emulated UART on its own: a clock, a PIC, the UART and a scripted peer.
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "scripted_peer.h"
#include "pc/uart.h"

namespace {

using host::nanos;
using host::uart;

constexpr std::uint8_t lcr_8n1 = 0x03;
constexpr int irq = 3;
constexpr std::uint8_t irq_bit = 1 << irq;

struct uart_bench {
    host::clock clock;
    host::pic pic;
    host::uart u{clock, pic, irq};
    flxtest::scripted_peer peer{clock};

    explicit uart_bench(std::uint16_t divisor = 1, std::uint8_t lcr = lcr_8n1) {
        u.attach(peer);
        set_line(divisor, lcr);
    }
    void set_line(std::uint16_t divisor, std::uint8_t lcr) {
        u.write(uart::LCR, uart::LCR_DLAB);
        u.write(uart::DLL, static_cast<std::uint8_t>(divisor & 0xFF));
        u.write(uart::DLM, static_cast<std::uint8_t>(divisor >> 8));
        u.write(uart::LCR, lcr);
    }
    void run_until(nanos t) { clock.advance(t - clock.now()); }
    std::vector<std::uint8_t> read_all() {
        std::vector<std::uint8_t> out;
        while (u.read(uart::LSR) & uart::LSR_DR) out.push_back(u.read(uart::RBR));
        return out;
    }
};

// 10 bits at 115200 bps: 86805.6 ns, two back to back 173611.1 ns; a
// receiver has the byte in the middle of the stop bit, 9.5 bits after the
// start: 82465.3 ns.
constexpr nanos frame_115200 = 86805;
constexpr nanos two_frames_115200 = 173611;
constexpr nanos data_ready_115200 = 82465;

TEST(Uart, DivisorLatchSitsBehindDlab) {
    uart_bench b;
    b.u.write(uart::IER, 0x05);
    b.u.write(uart::LCR, uart::LCR_DLAB | lcr_8n1);
    b.u.write(uart::DLL, 0x0C);
    b.u.write(uart::DLM, 0x00);
    EXPECT_EQ(b.u.read(uart::DLL), 0x0C);
    EXPECT_EQ(b.u.read(uart::DLM), 0x00);
    EXPECT_EQ(b.peer.received().size(), 0u) << "a latch write is not a byte to send";
    b.u.write(uart::LCR, lcr_8n1);
    EXPECT_EQ(b.u.read(uart::IER), 0x05);
    EXPECT_EQ(b.u.divisor(), 12);
    EXPECT_EQ(b.u.bit_rate(), 9600u);
}

TEST(Uart, FrameTimeFollowsDivisorAndLineControl) {
    struct frame_case {
        std::uint16_t divisor;
        std::uint8_t lcr;
        nanos frame;  // worked out by hand: bits x 10^9 / (115200 / divisor)
        std::uint8_t sent;  // 0xFF as it leaves with the word length
    };
    const frame_case cases[] = {
        {1, 0x03, 86805, 0xFF},     // 8N1, 10 bits
        {2, 0x03, 173611, 0xFF},    // 57600
        {12, 0x03, 1041666, 0xFF},  // 9600
        {1, 0x1F, 104166, 0xFF},    // 8E2, 12 bits
        {1, 0x00, 60763, 0x1F},     // 5N1, 7 bits
        {1, 0x04, 65104, 0x1F},     // 5N1.5, 7.5 bits
        {1, 0x02, 78125, 0x7F},     // 7N1, 9 bits
    };
    for (const frame_case& c : cases) {
        SCOPED_TRACE("divisor " + std::to_string(c.divisor) + " lcr " + std::to_string(c.lcr));
        uart_bench b(c.divisor, c.lcr);
        b.u.write(uart::THR, 0xFF);
        b.u.write(uart::THR, 0xFF);
        b.run_until(3 * c.frame);
        ASSERT_EQ(b.peer.received().size(), 2u);
        const auto& first = b.peer.received()[0];
        EXPECT_EQ(first.end - first.start, c.frame);
        EXPECT_EQ(b.peer.received()[1].start, first.end) << "back to back";
        EXPECT_EQ(first.bit_rate, 115200u / c.divisor);
        EXPECT_EQ(first.value, c.sent);
    }
}

TEST(Uart, ThreAndTemtFollowHoldingAndShiftRegisters) {
    uart_bench b;
    const std::uint8_t empty = uart::LSR_THRE | uart::LSR_TEMT;
    EXPECT_EQ(b.u.read(uart::LSR), empty);
    b.u.write(uart::THR, 'A');  // straight into the shift register
    EXPECT_EQ(b.u.read(uart::LSR), uart::LSR_THRE);
    b.u.write(uart::THR, 'B');  // waits in the holding register
    EXPECT_EQ(b.u.read(uart::LSR), 0);
    b.run_until(frame_115200 - 1);
    EXPECT_EQ(b.u.read(uart::LSR), 0);
    b.run_until(frame_115200);
    EXPECT_EQ(b.u.read(uart::LSR), uart::LSR_THRE) << "B moved to the shift register";
    b.run_until(two_frames_115200 - 1);
    EXPECT_EQ(b.u.read(uart::LSR), uart::LSR_THRE);
    b.run_until(two_frames_115200);
    EXPECT_EQ(b.u.read(uart::LSR), empty) << "no rounding lost on a back-to-back run";
    EXPECT_EQ(b.peer.values(), (std::vector<std::uint8_t>{'A', 'B'}));
}

TEST(Uart, IirReportsCausesByPriorityAndReadingItClearsThre) {
    uart_bench b;
    b.u.write(uart::MCR, uart::MCR_OUT2);
    b.u.write(uart::IER, 0x0F);  // THR empty now: that cause is pending at once
    b.u.set_modem_inputs(uart::MSR_CTS);
    b.peer.inject(0, {'x', 'y'}, 115200);  // y overruns x
    b.run_until(2 * frame_115200);
    EXPECT_TRUE(b.u.irq_level());
    EXPECT_TRUE(b.pic.irr() & irq_bit);

    EXPECT_EQ(b.u.read(uart::IIR), uart::IIR_RLSI);
    EXPECT_EQ(b.u.read(uart::IIR), uart::IIR_RLSI) << "only an LSR read clears it";
    EXPECT_EQ(b.u.read(uart::LSR) & uart::LSR_OE, uart::LSR_OE);
    EXPECT_EQ(b.u.read(uart::IIR), uart::IIR_RDI);
    EXPECT_EQ(b.u.read(uart::RBR), 'y');
    EXPECT_EQ(b.u.read(uart::IIR), uart::IIR_THRI) << "still there under the higher causes";
    EXPECT_EQ(b.u.read(uart::IIR), uart::IIR_MSI) << "the read that reported it cleared it";
    EXPECT_EQ(b.u.read(uart::MSR), uart::MSR_CTS | uart::MSR_DCTS);
    EXPECT_EQ(b.u.read(uart::IIR), uart::IIR_NO_INT);
    EXPECT_FALSE(b.u.irq_level());

    // Writing the THR clears the cause too; it comes back when the byte
    // moves on.
    b.u.write(uart::IER, uart::IER_THRI);
    b.u.write(uart::THR, 'a');
    EXPECT_EQ(b.u.read(uart::IIR), uart::IIR_THRI);
    b.u.write(uart::THR, 'b');
    EXPECT_EQ(b.u.read(uart::IIR), uart::IIR_NO_INT);
    b.run_until(3 * frame_115200);
    EXPECT_EQ(b.u.read(uart::IIR), uart::IIR_THRI);
}

TEST(Uart, RxOverrunWhenRbrNotReadInTime) {
    uart_bench b;
    nanos end = b.peer.inject(0, {'x', 'y'}, 115200);
    b.run_until(data_ready_115200 - 1);
    EXPECT_EQ(b.u.read(uart::LSR) & uart::LSR_DR, 0);
    b.run_until(data_ready_115200);
    EXPECT_EQ(b.u.read(uart::LSR) & uart::LSR_DR, uart::LSR_DR);
    b.run_until(end);
    EXPECT_EQ(b.u.read(uart::LSR) & (uart::LSR_DR | uart::LSR_OE), uart::LSR_DR | uart::LSR_OE);
    EXPECT_EQ(b.u.read(uart::LSR) & uart::LSR_OE, 0) << "reading LSR clears OE";
    EXPECT_EQ(b.read_all(), (std::vector<std::uint8_t>{'y'})) << "the unread x is lost";

    // Read in time, nothing is lost.
    nanos t = b.clock.now();
    end = b.peer.inject(t, {'a', 'b'}, 115200);
    b.run_until(t + frame_115200);
    EXPECT_EQ(b.read_all(), (std::vector<std::uint8_t>{'a'}));
    b.run_until(end);
    EXPECT_EQ(b.u.read(uart::LSR) & uart::LSR_OE, 0);
    EXPECT_EQ(b.read_all(), (std::vector<std::uint8_t>{'b'}));
    EXPECT_EQ(b.u.overruns(), 1u);
}

TEST(Uart, Out2GatesTheInterruptLine) {
    uart_bench b;
    b.u.write(uart::IER, uart::IER_RDI);
    b.u.write(uart::MCR, uart::MCR_DTR | uart::MCR_RTS);
    b.run_until(b.peer.inject(0, {'z'}, 115200));
    EXPECT_EQ(b.u.read(uart::IIR), uart::IIR_RDI);
    EXPECT_EQ(b.pic.irr() & irq_bit, 0) << "no OUT2, no IRQ";
    b.u.write(uart::MCR, uart::MCR_DTR | uart::MCR_RTS | uart::MCR_OUT2);
    EXPECT_TRUE(b.pic.irr() & irq_bit);
    b.pic.acknowledge();
    b.pic.out(host::pic::command_port, 0x20);
    b.u.read(uart::RBR);
    EXPECT_FALSE(b.u.irq_level());
    b.run_until(b.peer.inject(b.clock.now(), {'w'}, 115200));
    EXPECT_TRUE(b.pic.irr() & irq_bit) << "a new cause is a new edge";
}

TEST(Uart, ByteSentAtAnotherBitRateArrivesGarbled) {
    struct rate_case {
        std::uint32_t sent_at;
        std::uint16_t divisor;
        bool intact;
    };
    const rate_case cases[] = {
        {9600, 12, true},   {19200, 6, true},   {57600, 2, true},   {115200, 1, true},
        {57000, 2, true},   // 1% slow: within what a receiver tolerates
        {9600, 6, false},   {19200, 12, false}, {57600, 1, false},  {115200, 2, false},
        {38400, 2, false},
    };
    const std::vector<std::uint8_t> text = {'A', 'T', 'Z', 0x0D};
    for (const rate_case& c : cases) {
        SCOPED_TRACE(std::to_string(c.sent_at) + " bps into divisor " + std::to_string(c.divisor));
        uart_bench b(c.divisor);
        std::vector<std::uint8_t> got;
        nanos t = 0;
        for (std::uint8_t ch : text) {  // one at a time, read at once
            t = b.peer.inject(t, {ch}, c.sent_at);
            b.run_until(t + 2 * host::frame_time(host::format_8n1, b.u.bit_rate()));
            auto part = b.read_all();
            got.insert(got.end(), part.begin(), part.end());
            t = b.clock.now();
        }
        if (c.intact) EXPECT_EQ(got, text);
        else EXPECT_NE(got, text);
    }
}

TEST(Uart, GlitchShorterThanHalfABitIsNoStartBit) {
    uart_bench b;
    // A 1 us low pulse (a start bit at 1 Mbps, then all ones), then a byte.
    b.peer.inject(0, {0xFF}, 1000000);
    nanos end = b.peer.inject(20000, {'k'}, 115200);
    b.run_until(end);
    EXPECT_EQ(b.read_all(), (std::vector<std::uint8_t>{'k'}));
    EXPECT_EQ(b.u.read(uart::LSR) & (uart::LSR_FE | uart::LSR_OE), 0);
}

TEST(Uart, FcrZeroIsCharacterModeAndFifoModeBuffersSixteen) {
    uart_bench b;
    EXPECT_EQ(b.u.read(uart::IIR), uart::IIR_NO_INT) << "no FIFO bits in character mode";
    b.u.write(uart::FCR, uart::FCR_ENABLE | 0x40);  // receive trigger at 4
    EXPECT_EQ(b.u.read(uart::IIR), uart::IIR_FIFO_ON | uart::IIR_NO_INT);
    b.u.write(uart::IER, uart::IER_RDI);
    std::vector<std::uint8_t> sent;
    for (int i = 0; i < 17; ++i) sent.push_back(static_cast<std::uint8_t>('a' + i));
    nanos two = b.peer.inject(0, {sent[0], sent[1]}, 115200);
    b.run_until(two);
    EXPECT_EQ(b.u.read(uart::IIR), uart::IIR_FIFO_ON | uart::IIR_NO_INT) << "below the trigger";
    b.run_until(two + 4 * frame_115200);
    EXPECT_EQ(b.u.read(uart::IIR), uart::IIR_FIFO_ON | uart::IIR_TIMEOUT);
    b.read_all();
    b.run_until(b.peer.inject(b.clock.now(), sent, 115200));
    EXPECT_EQ(b.u.read(uart::IIR), uart::IIR_FIFO_ON | uart::IIR_RDI);
    EXPECT_EQ(b.u.read(uart::LSR) & uart::LSR_OE, uart::LSR_OE);
    EXPECT_EQ(b.read_all(), std::vector<std::uint8_t>(sent.begin(), sent.begin() + 16))
        << "the 17th found the FIFO full";

    b.u.write(uart::FCR, 0);
    EXPECT_EQ(b.u.read(uart::IIR), uart::IIR_NO_INT);
    b.run_until(b.peer.inject(b.clock.now(), {'p', 'q'}, 115200));
    EXPECT_EQ(b.read_all(), (std::vector<std::uint8_t>{'q'})) << "one byte deep again";
}

// A divisor written while a frame is on its way changes the rest of that
// frame's bits, as the 8250's baud counter reloads at once: five bits after
// the start bit's edge (bits 0-4 gone), the rest of the frame runs at the
// new rate. Worked out by hand per case: what a receiver at the frame's first
// rate samples, and whether it finds the stop bit.
TEST(Uart, ABitRateChangeInTheMiddleOfAFrameGarblesItBothWays) {
    const struct {
        const char* what;
        bool sending;  // the UART sends, else it receives from the peer
        std::uint16_t from_divisor, to_divisor;
        std::uint8_t byte;
        std::uint8_t got;  // as the far (or this) receiver samples it
        bool framing_error;
        nanos end;  // a sent frame's end: 5 bits at the first rate (to the ns), the rest at the second
    } cases[] = {
        // 9600 -> 115200: data bits 4-7 and the stop bit pass within bit 4's
        // time at 9600; its later samples find the idle line (mark, 1).
        {"sent, faster", true, 12, 1, 0x55, 0xF5, false, 520833 + 43402},
        // 115200 -> 9600: bit 4 (0) now lasts 104 us and covers every later
        // sample, the stop bit's too.
        {"sent, slower", true, 1, 12, 0x00, 0x00, true, 43402 + 520842},
        // Received at 9600, sampled on at 115200: the later samples all fall
        // within bit 4 of the peer's frame (0), the stop bit's too. (Bit 7
        // of the same frame then looks like a start bit: read before it.)
        {"received, faster", false, 12, 1, 0x45, 0x05, true, 0},
        // Received at 115200, sampled on at 9600: bit 4's sample comes when
        // the frame is over (mark); the stop bit is found.
        {"received, slower", false, 1, 12, 0x00, 0xF0, false, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        uart_bench b(c.from_divisor);
        std::uint32_t rate = 115200 / c.from_divisor;
        nanos start = b.clock.now();
        if (c.sending) b.u.write(uart::THR, c.byte);
        else b.peer.inject(start, {c.byte}, rate);
        b.run_until(start + 5 * 1'000'000'000LL / rate);
        b.set_line(c.to_divisor, lcr_8n1);
        b.run_until(start + 700'000);  // the frame is over, at either rate
        if (c.sending) {
            ASSERT_EQ(b.peer.received().size(), 1u);
            const auto& got = b.peer.received()[0];
            EXPECT_TRUE(got.garbled);
            EXPECT_EQ(got.value, c.got);
            EXPECT_EQ(got.framing_error, c.framing_error);
            EXPECT_EQ(got.end, start + c.end);
        } else {
            std::uint8_t lsr = b.u.read(uart::LSR);
            ASSERT_TRUE(lsr & uart::LSR_DR);
            EXPECT_EQ(b.u.read(uart::RBR), c.got);
            EXPECT_EQ((lsr & uart::LSR_FE) != 0, c.framing_error);
        }
    }
}

TEST(Uart, ADivisorWrittenBetweenFramesGarblesNothing) {
    uart_bench b(12);
    b.u.write(uart::THR, 0x55);
    b.run_until(b.clock.now() + 2'000'000);  // the frame (1.04 ms) is over
    b.set_line(1, lcr_8n1);
    b.u.write(uart::THR, 0xAA);
    b.run_until(b.clock.now() + 1'000'000);
    ASSERT_EQ(b.peer.received().size(), 2u);
    EXPECT_FALSE(b.peer.received()[0].garbled);
    EXPECT_FALSE(b.peer.received()[1].garbled);
    EXPECT_EQ(b.peer.values(), (std::vector<std::uint8_t>{0x55, 0xAA}));
    EXPECT_EQ(b.peer.received()[1].bit_rate, 115200u);
}

// The identification the UART keeps, which it moves on from what it was
// where one cause alone changed, must equal the one worked out from all
// the causes after every register access and every event. Each row is a
// script of steps; the check is made after each, and within each wait at
// every quarter frame.
struct iid_step {
    enum kind { write, read, wait, inject, inputs } what;
    int reg = 0;            // write, read
    std::uint8_t value = 0; // write: the value; inputs: the MSR bits
    int count = 0;          // wait: quarter frames; inject: bytes
};

struct iid_script {
    const char* name;
    std::vector<iid_step> steps;
};

void PrintTo(const iid_script& s, std::ostream* os) { *os << s.name; }

iid_step wr(int reg, std::uint8_t v) { return {iid_step::write, reg, v}; }
iid_step rd(int reg) { return {iid_step::read, reg}; }
iid_step wait_quarters(int n) { return {iid_step::wait, 0, 0, n}; }
iid_step bytes_in(int n) { return {iid_step::inject, 0, 0, n}; }
iid_step modem_inputs(std::uint8_t msr) { return {iid_step::inputs, 0, msr}; }

// A long mixed script from a fixed seed: every kind of step, in any order.
std::vector<iid_step> mixed_steps(std::uint32_t seed, int n) {
    std::vector<iid_step> steps;
    auto next = [&seed] {
        seed = seed * 1664525u + 1013904223u;
        return seed >> 16;
    };
    const std::uint8_t ier_values[] = {0x00, 0x01, 0x02, 0x03, 0x05, 0x08, 0x0A, 0x0F};
    const std::uint8_t fcr_values[] = {0x00, 0x01, 0x07, 0x41, 0x81, 0xC7};
    const std::uint8_t msr_values[] = {0x00, uart::MSR_CTS, uart::MSR_CTS | uart::MSR_DSR, uart::MSR_DCD,
                                       uart::MSR_RI};
    for (int i = 0; i < n; ++i) {
        switch (next() % 12) {
        case 0: case 1: case 2: steps.push_back(wr(uart::THR, static_cast<std::uint8_t>(next()))); break;
        case 3: case 4: steps.push_back(rd(uart::IIR)); break;
        case 5: steps.push_back(wr(uart::IER, ier_values[next() % 8])); break;
        case 6: steps.push_back(rd(next() % 2 ? uart::RBR : uart::LSR)); break;
        case 7: steps.push_back(wait_quarters(1 + static_cast<int>(next() % 12))); break;
        case 8: steps.push_back(bytes_in(1 + static_cast<int>(next() % 5))); break;
        case 9: steps.push_back(modem_inputs(msr_values[next() % 5])); break;
        case 10: steps.push_back(next() % 4 ? rd(uart::MSR) : wr(uart::FCR, fcr_values[next() % 6])); break;
        default:
            steps.push_back(wr(uart::MCR, next() % 4 ? uart::MCR_OUT2 | uart::MCR_DTR : uart::MCR_DTR));
            break;
        }
    }
    return steps;
}

class UartInterruptId : public ::testing::TestWithParam<iid_script> {};

TEST_P(UartInterruptId, KeptAsWorkedOutFromTheCausesAfterEveryStep) {
    uart_bench b;
    for (std::size_t i = 0; i < GetParam().steps.size(); ++i) {
        const iid_step& s = GetParam().steps[i];
        switch (s.what) {
        case iid_step::write: b.u.write(s.reg, s.value); break;
        case iid_step::read: b.u.read(s.reg); break;
        case iid_step::inject: {
            std::vector<std::uint8_t> v(static_cast<std::size_t>(s.count), 0x5A);
            b.peer.inject(b.clock.now(), v, 115200);
            break;
        }
        case iid_step::inputs: b.u.set_modem_inputs(s.value); break;
        case iid_step::wait:
            for (int q = 0; q < s.count; ++q) {
                b.run_until(b.clock.now() + frame_115200 / 4);
                ASSERT_EQ(b.u.interrupt_id(), b.u.current_interrupt_id()) << "step " << i << ", quarter " << q;
            }
            break;
        }
        ASSERT_EQ(b.u.interrupt_id(), b.u.current_interrupt_id()) << "step " << i;
        ASSERT_EQ(b.u.irq_level(), (b.u.modem_control() & uart::MCR_OUT2) && !(b.u.interrupt_id() & uart::IIR_NO_INT))
            << "step " << i;
    }
}

const iid_script iid_scripts[] = {
    {"thr_empty_taken_and_refilled",
     {wr(uart::MCR, uart::MCR_OUT2), wr(uart::IER, uart::IER_THRI), rd(uart::IIR), wr(uart::THR, 'a'),
      wr(uart::THR, 'b'), rd(uart::IIR), wait_quarters(4), rd(uart::IIR), wr(uart::THR, 'c'), rd(uart::IIR),
      wait_quarters(8), wr(uart::THR, 'd'), wr(uart::THR, 'e'), wait_quarters(12)}},
    {"thr_empty_under_modem_status",
     {wr(uart::MCR, uart::MCR_OUT2), wr(uart::IER, 0x0A), modem_inputs(uart::MSR_CTS), rd(uart::IIR),
      wr(uart::THR, 'a'), rd(uart::IIR), wait_quarters(4), rd(uart::IIR), rd(uart::IIR), rd(uart::MSR),
      wr(uart::THR, 'b'), modem_inputs(0), wait_quarters(4), rd(uart::IIR), rd(uart::MSR)}},
    {"thr_empty_under_the_receiver",
     {wr(uart::MCR, uart::MCR_OUT2), wr(uart::IER, 0x07), bytes_in(3), wr(uart::THR, 'a'), wr(uart::THR, 'b'),
      wait_quarters(5), rd(uart::IIR), rd(uart::RBR), rd(uart::IIR), wait_quarters(5), rd(uart::LSR),
      rd(uart::IIR), rd(uart::RBR), wait_quarters(6), rd(uart::RBR), rd(uart::IIR)}},
    {"enable_register_changes_while_sending",
     {wr(uart::MCR, uart::MCR_OUT2), wr(uart::THR, 'a'), wr(uart::THR, 'b'), wr(uart::IER, uart::IER_THRI),
      wr(uart::IER, 0), wait_quarters(4), wr(uart::IER, uart::IER_THRI), wr(uart::IER, 0x0A),
      modem_inputs(uart::MSR_DSR), wr(uart::IER, uart::IER_MSI), wait_quarters(4), wr(uart::IER, 0x0F),
      rd(uart::IIR), rd(uart::IIR), wr(uart::MCR, 0), wr(uart::THR, 'c'), wr(uart::MCR, uart::MCR_OUT2),
      wait_quarters(8)}},
    {"fifo_on_and_off",
     {wr(uart::MCR, uart::MCR_OUT2), wr(uart::IER, 0x03), wr(uart::FCR, 0x41), wr(uart::THR, 'a'),
      wr(uart::THR, 'b'), wr(uart::THR, 'c'), bytes_in(2), wait_quarters(20), rd(uart::IIR), rd(uart::RBR),
      wait_quarters(30), rd(uart::IIR), wr(uart::FCR, 0x00), rd(uart::IIR), wr(uart::THR, 'd'),
      wr(uart::FCR, 0x07), wait_quarters(8)}},
    {"mixed", mixed_steps(20261225u, 3000)},
};

INSTANTIATE_TEST_SUITE_P(Scripts, UartInterruptId, ::testing::ValuesIn(iid_scripts),
                         [](const ::testing::TestParamInfo<iid_script>& i) { return std::string(i.param.name); });

}  // namespace
