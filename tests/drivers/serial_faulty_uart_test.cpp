// com_isr on a card whose interrupt identification register never reports
// "none pending", one row for each identification it may be stuck on: each
// pass takes the path its bit tests select, ends after com_isr_pass_limit
// causes (at once when neither bit is set) with one end of interrupt, and
// the run goes on to FLX's own verdict.
#include <gtest/gtest.h>

#include <cstdint>

#include "drivers/serial.h"
#include "faulty_card.h"
#include "fresh_process.h"
#include "frontend/settings.h"
#include "frontend/status.h"
#include "pc/machine.h"
#include "protocol/download.h"

namespace {

using flxtest::faulty_card;
using flxtest::stuck_iir;
using host::machine;

std::uint64_t reads_a_pass(const stuck_iir& row) { return row.one_read_a_pass ? 1 : com_isr_pass_limit; }

class ComIsr : public ::testing::TestWithParam<stuck_iir> {};

TEST_P(ComIsr, APassOnACardThatNeverStopsReportingEndsWithOneEoi) {
    const stuck_iir row = GetParam();
    FLX_FRESH({
        faulty_card card(row.iir, 0);
        machine& m = card.m;
        com_open();
        // The first byte goes to the transmitter at once, the second waits
        // in the ring for the transmitter path.
        com_send(0x41);
        com_send(0x42);
        ASSERT_EQ(tx_busy.peek(), 1);
        ASSERT_NE(tx_head.peek(), tx_tail.peek());
        std::uint64_t iir_before = card.iir_reads, eoi_before = m.pic.eoi_count();
        m.pic.pulse(3);
        m.platform_call(0);  // the interrupt is taken here and returns
        EXPECT_EQ(card.iir_reads - iir_before, reads_a_pass(row));
        EXPECT_EQ(m.pic.eoi_count() - eoi_before, 1u);
        EXPECT_EQ(m.pic.isr(), 0) << "nothing left in service";
        EXPECT_EQ(m.interrupt_depth(), 0);
        EXPECT_EQ(rx_head.peek(), row.receives ? com_isr_pass_limit : 0) << "one byte stored per cause";
        const bool transmits = !row.one_read_a_pass && !row.receives;
        if (transmits) {
            EXPECT_EQ(tx_tail.peek(), tx_head.peek()) << "the waiting byte was sent";
            EXPECT_EQ(tx_busy.peek(), 0) << "nothing more to send: the transmitter is idle";
        } else {
            EXPECT_NE(tx_tail.peek(), tx_head.peek()) << "the transmitter path was not taken";
            EXPECT_EQ(tx_busy.peek(), 1);
        }
        com_close();
    });
}

// The card raises its IRQ every 10 ms for the whole handshake (a pass of 256
// causes takes about 1 ms on a 386, docs/cost-model.md): the main line still
// runs, and the handshake ends on its own time limits.
TEST_P(ComIsr, AHandshakeOnACardThatNeverStopsReportingEndsWithFlxsOwnStatus) {
    const stuck_iir row = GetParam();
    FLX_FRESH({
        faulty_card card(row.iir, 10'000'000);
        machine& m = card.m;
        com_open();
        std::uint64_t iir_before = card.iir_reads, raised_before = card.raised;
        EXPECT_EQ(find_modem(2, 1), 0);
        EXPECT_TRUE(status == status_no_response || status == status_handshake_failed) << status;
        std::uint64_t passes = card.raised - raised_before;
        com_close();
        EXPECT_GT(passes, 500u);
        EXPECT_EQ(card.iir_reads - iir_before, passes * reads_a_pass(row))
            << "each IRQ raised was served by one whole pass";
        EXPECT_LT(m.clock.now(), 60'000'000'000) << "bounded by the handshake's windows";
    });
}

INSTANTIATE_TEST_SUITE_P(StuckIir, ComIsr, ::testing::ValuesIn(flxtest::stuck_iirs),
                         [](const ::testing::TestParamInfo<stuck_iir>& info) { return std::string(info.param.name); });

}  // namespace
