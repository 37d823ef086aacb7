// The whole program on a serial card whose interrupt identification register
// never reports "none pending" and that raises its IRQ every 10 ms (a pass of
// com_isr takes about 1 ms on a 386):
// each pass of com_isr ends, the run ends on FLX's own status, and the
// machine is handed back.
#include <gtest/gtest.h>

#include "faulty_card.h"
#include "fresh_process.h"
#include "frontend/status.h"

int flx_main(int argc, char** argv);  // the program's main, renamed by the build

namespace {

TEST(FaultyCard, TheRunEndsOnItsOwnStatusAndHandsTheMachineBack) {
    for (std::uint8_t iir : {std::uint8_t{0x04}, std::uint8_t{0x02}}) {
        SCOPED_TRACE("IIR " + std::to_string(iir));
        FLX_FRESH({
            flxtest::faulty_card card(iir, 10'000'000);
            host::machine& m = card.m;
            far_handler irq_vector = m.vector(0x0B), tick = m.vector(0x1C), keys = m.vector(0x09);
            char name[] = "flx", quiet[] = "/q";
            char* argv[] = {name, quiet, nullptr};
            int code = flx_main(2, argv);
            EXPECT_TRUE(code == status_no_response || code == status_handshake_failed) << code;
            EXPECT_GT(card.raised, 500u);
            EXPECT_EQ((card.iir_reads - 1) % 256, 0u) << "com_open's one read, then whole passes";
            for (auto [now, before] : {std::pair{m.vector(0x0B), irq_vector}, std::pair{m.vector(0x1C), tick},
                                       std::pair{m.vector(0x09), keys}}) {
                EXPECT_EQ(now.segment, before.segment);
                EXPECT_EQ(now.offset, before.offset);
            }
            EXPECT_NE(m.pic.imr() & (1 << 3), 0) << "IRQ 3 masked again";
        });
    }
}

}  // namespace
