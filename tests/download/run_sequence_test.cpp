// The program's main in a fresh process, with a scripted modem on COM2:
// the settle wait between taking over the machine and the first probe.
#include <gtest/gtest.h>

#include "drivers/ticks.h"
#include "fresh_process.h"
#include "line_fixture.h"

int flx_main(int argc, char** argv);  // the program's main, renamed by the build

namespace {

using namespace flxtest;

TEST(RunSequence, FirstProbeGoesAtTheTwelfthTickAfterTakeover) {
    FLX_FRESH({
        emulated_port port;
        scripted_monitor modem(port, {});
        host::nanos settled = 0;
        auto found = at_last_tick(port.m, quiet_ticks, {}, [&](host::nanos edge) { settled = edge; });
        char name[] = "flx", quiet[] = "/q";
        char* argv[] = {name, quiet, nullptr};
        flx_main(2, argv);
        ASSERT_NE(settled, 0);
        EXPECT_EQ(found->after_store, 12);
        ASSERT_FALSE(port.peer.received().empty());
        EXPECT_GE(port.peer.received()[0].start, settled);
        EXPECT_LT(port.peer.received()[0].start, settled + 1 * ms);
    });
}

}  // namespace
