// A test that hangs fails in its wall-time limit, by name, saying where the
// run stood, instead of holding the whole suite until ctest gives up.
#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include "fresh_process.h"
#include "pc/machine.h"
#include "platform.h"
#include "run_flx.h"

namespace {

// A busy wait that never ends, with something always scheduled.
void hang_in_virtual_time() {
    host::machine& m = host::machine::get();
    std::function<void()> tick = [&m, &tick] { m.clock.schedule_in(1'000'000, tick); };
    tick();
    for (;;) cpu_relax();
}

struct short_limit {
    int saved = flxtest::wall_limit_seconds;
    short_limit() { flxtest::wall_limit_seconds = 1; }
    ~short_limit() { flxtest::wall_limit_seconds = saved; }
};

flxtest::flx_run hung_run;

TEST(WallGuard, AFreshProcessThatHangsFailsByNameWithWhereItStood) {
    short_limit limit;
    EXPECT_NONFATAL_FAILURE(
        {
            auto r = flxtest::in_fresh_process(hang_in_virtual_time);
            EXPECT_TRUE(r.failed);
        },
        "wall-time guard: WallGuard.AFreshProcessThatHangsFailsByNameWithWhereItStood ran past 1 s"
        " in a fresh process; the last virtual time");
}

TEST(WallGuard, ARunOfFlxThatHangsFailsWithWhereItStood) {
    short_limit limit;
    // In real time the handshake's window of 180 ticks lasts about 10 s. Free
    // code: validation and the settle wait take no more than the first second.
    EXPECT_NONFATAL_FAILURE(
        hung_run = flxtest::run_flx({"/q"}, "", flxtest::flx_binary(), "",
                                    {{"FLX_PACING", "real"}, {"FLX_COST", "fast"}}),
        "more wall time than FLX_WALL_LIMIT allows; it was stopped ");
    EXPECT_EQ(hung_run.exit_code, host::exit_wall_limit);
    // Where it stood as the wire shows it, and what the flash holds; no
    // function of the program by name or address.
    EXPECT_NE(hung_run.err.find(" (virtual time 0."), std::string::npos) << hung_run.err;
    // (in the handshake or the first erase, as the host's load lets it go)
    EXPECT_TRUE(hung_run.err.find("s); nothing was sent to the modem's flash") != std::string::npos ||
                hung_run.err.find("s); the modem may hold no firmware") != std::string::npos)
        << hung_run.err;
    EXPECT_EQ(hung_run.err.find("_Z"), std::string::npos) << hung_run.err;
    EXPECT_EQ(hung_run.err.find("0x"), std::string::npos) << hung_run.err;
}

}  // namespace
