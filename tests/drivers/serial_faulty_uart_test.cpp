// com_isr on a card whose interrupt identification register never reports
// "none pending": each pass ends after com_isr_pass_limit causes with one end
// of interrupt, and the run goes on to FLX's own verdict.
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
using host::machine;

TEST(ComIsr, APassOnACardThatNeverStopsReportingEndsWithOneEoi) {
    for (std::uint8_t iir : {std::uint8_t{0x04}, std::uint8_t{0x02}}) {
        SCOPED_TRACE("IIR " + std::to_string(iir));
        FLX_FRESH({
            faulty_card card(iir, 0);
            machine& m = card.m;
            com_open();
            std::uint64_t iir_before = card.iir_reads, eoi_before = m.pic.eoi_count();
            m.pic.pulse(3);
            m.platform_call(0);  // the interrupt is taken here and returns
            EXPECT_EQ(card.iir_reads - iir_before, com_isr_pass_limit);
            EXPECT_EQ(m.pic.eoi_count() - eoi_before, 1u);
            EXPECT_EQ(m.pic.isr(), 0) << "nothing left in service";
            EXPECT_EQ(m.interrupt_depth(), 0);
            if (iir == 0x04) {
                EXPECT_EQ(rx_head.peek(), com_isr_pass_limit) << "one byte stored per cause";
            } else {
                EXPECT_EQ(tx_busy.peek(), 0) << "nothing to send: the transmitter is idle";
            }
            com_close();
        });
    }
}

// The card raises its IRQ every 10 ms for the whole handshake (a pass of 256
// causes takes about 1 ms on a 386, docs/cost-model.md): the main line still
// runs, and the handshake ends on its own time limits.
TEST(ComIsr, AHandshakeOnACardThatNeverStopsReportingEndsWithFlxsOwnStatus) {
    for (std::uint8_t iir : {std::uint8_t{0x04}, std::uint8_t{0x02}}) {
        SCOPED_TRACE("IIR " + std::to_string(iir));
        FLX_FRESH({
            faulty_card card(iir, 10'000'000);
            machine& m = card.m;
            com_open();
            std::uint64_t iir_before = card.iir_reads, raised_before = card.raised;
            EXPECT_EQ(find_modem(2, 1), 0);
            EXPECT_TRUE(status == status_no_response || status == status_handshake_failed) << status;
            std::uint64_t passes = card.raised - raised_before;
            com_close();
            EXPECT_GT(passes, 500u);
            EXPECT_EQ(card.iir_reads - iir_before, passes * com_isr_pass_limit)
                << "each IRQ raised was served by one whole pass";
            EXPECT_LT(m.clock.now(), 60'000'000'000) << "bounded by the handshake's windows";
        });
    }
}

}  // namespace
