// The whole program on a serial card whose interrupt identification register
// never reports "none pending" and that raises its IRQ every 10 ms (a pass of
// com_isr takes about 1 ms on a 386), one row for each identification it may
// be stuck on: every IRQ raised while the port is open is served by one
// whole pass (each ends with its end of interrupt: tests/drivers counts
// them), the run ends on FLX's own status, and the machine is handed back.
#include <gtest/gtest.h>

#include "drivers/serial.h"
#include "faulty_card.h"
#include "fresh_process.h"
#include "frontend/status.h"

int flx_main(int argc, char** argv);  // the program's main, renamed by the build

namespace {

using flxtest::stuck_iir;

class FaultyCard : public ::testing::TestWithParam<stuck_iir> {};

TEST_P(FaultyCard, TheRunEndsOnItsOwnStatusAndHandsTheMachineBack) {
    const stuck_iir row = GetParam();
    FLX_FRESH({
        flxtest::faulty_card card(row.iir, 10'000'000);
        host::machine& m = card.m;
        far_handler irq_vector = m.vector(0x0B), tick = m.vector(0x1C), keys = m.vector(0x09);
        char name[] = "flx", quiet[] = "/q";
        char* argv[] = {name, quiet, nullptr};
        int code = flx_main(2, argv);
        EXPECT_TRUE(code == status_no_response || code == status_handshake_failed) << code;
        EXPECT_GT(card.raised, 500u);
        const std::uint64_t reads_a_pass = row.one_read_a_pass ? 1 : com_isr_pass_limit;
        const std::uint64_t pass_reads = card.iir_reads - 1;  // com_open reads it once
        EXPECT_EQ(pass_reads % reads_a_pass, 0u) << "whole passes only";
        const std::uint64_t passes = pass_reads / reads_a_pass;
        // A pass that sent no end of interrupt would leave IRQ 3 in service
        // and no later IRQ would be taken. One raised before com_open is
        // taken when it unmasks; one raised as com_close masks may not be.
        EXPECT_GE(passes + 1, card.raised_unmasked) << "each IRQ raised while the port was open was served";
        EXPECT_LE(passes, card.raised_unmasked + 1);
        EXPECT_EQ(m.pic.isr(), 0) << "nothing left in service";
        for (auto [now, before] : {std::pair{m.vector(0x0B), irq_vector}, std::pair{m.vector(0x1C), tick},
                                   std::pair{m.vector(0x09), keys}}) {
            EXPECT_EQ(now.segment, before.segment);
            EXPECT_EQ(now.offset, before.offset);
        }
        EXPECT_NE(m.pic.imr() & (1 << 3), 0) << "IRQ 3 masked again";
    });
}

INSTANTIATE_TEST_SUITE_P(StuckIir, FaultyCard, ::testing::ValuesIn(flxtest::stuck_iirs),
                         [](const ::testing::TestParamInfo<stuck_iir>& info) { return std::string(info.param.name); });

}  // namespace
