// The countdowns, checked in ticks on both sides of each edge, and the
// chaining of tick_handler to the int 1Ch handler it replaced.
#include <gtest/gtest.h>

#include <string>

#include "drivers/serial.h"
#include "drivers/ticks.h"
#include "emulated_port.h"
#include "fresh_process.h"

namespace {

using flxtest::emulated_port;
using host::timer;

// Reads the shared counter into a plain int, so that it compares with int results such as n - j.
int ticks_of(const shared<std::uint16_t>& countdown) { return countdown; }

// Runs to the next tick but one and returns its number.
std::uint64_t settle_on_a_tick(emulated_port& port) {
    // Two ticks on, more than one whole period passes first: from tick 100 it runs to tick 102.
    // The caller then starts just after a tick, with nearly a full period, about 55 ms, before the
    // next.
    std::uint64_t k = port.m.timer.bios_ticks() + 2;
    port.run_until(timer::tick_time(k));
    return k;
}

// A countdown of n lasts between n - 1 and n periods, depending on when it is stored. Stored 1 ns
// before a tick, a 1 is gone after that nanosecond; stored just after a tick, it lasts almost a
// full period.
TEST(TickCountdown, ReachesZeroAtTheNthTickAfterTheStore) {
    for (int n : {1, 2, 3}) {
        for (bool armed_late : {false, true}) {
            SCOPED_TRACE("armed with " + std::to_string(n) +
                         (armed_late ? " 1 ns before a tick" : " just after a tick"));
            FLX_FRESH({
                emulated_port port;
                port.m.costs = host::cost_model::fast();  // a store 1 ns before a tick stays there
                com_open();
                std::uint64_t k = settle_on_a_tick(port);
                if (armed_late) port.run_until(timer::tick_time(k + 1) - 1);
                timeout_ticks = static_cast<std::uint16_t>(n);
                for (int j = 1; j <= n; ++j) {
                    // With n = 3 and j = 2 the counter must read 2 one nanosecond before the tick
                    // and 1 at it.
                    port.run_until(timer::tick_time(k + j) - 1);
                    EXPECT_EQ(ticks_of(timeout_ticks), n - j + 1) << "before tick " << j;
                    port.run_until(timer::tick_time(k + j));
                    EXPECT_EQ(ticks_of(timeout_ticks), n - j) << "at tick " << j;
                }
                port.run_until(timer::tick_time(k + n + 3));
                EXPECT_EQ(ticks_of(timeout_ticks), 0) << "stays 0, never 65535";
            });
        }
    }
}

// The cost model changes how long emulated code takes, but the values after each tick must not
// depend on it. Stores between ticks touch one counter only: at tick k + 2 the restarted 7 reads
// 6, the cleared one stays 0 and the untouched one goes from 4 to 3.
TEST(TickCountdown, CountdownsAreIndependentAndShareOneTickWhateverTheCodeCosts) {
    for (const char* costs : {"standard", "slow", "fast"}) {
        SCOPED_TRACE(costs);
        FLX_FRESH({
            emulated_port port;
            port.m.costs = *host::cost_model::named(costs);
            com_open();
            std::uint64_t k = settle_on_a_tick(port);
            timeout_ticks = 5;
            delay_ticks = 3;
            quiet_ticks = 2;
            port.run_until(timer::tick_time(k + 1));
            EXPECT_EQ(ticks_of(timeout_ticks), 4);
            EXPECT_EQ(ticks_of(delay_ticks), 2);
            EXPECT_EQ(ticks_of(quiet_ticks), 1);
            delay_ticks = 7;  // restarts it, and only it
            quiet_ticks = 0;  // ends at once
            EXPECT_EQ(ticks_of(timeout_ticks), 4);
            port.run_until(timer::tick_time(k + 2));
            EXPECT_EQ(ticks_of(timeout_ticks), 3);
            EXPECT_EQ(ticks_of(delay_ticks), 6);
            EXPECT_EQ(ticks_of(quiet_ticks), 0);
        });
    }
}

// The port opens just after tick k + 3, so only ticks k + 4 and k + 5 count and 5 becomes 3.
// Neither com_open nor com_close resets the counter.
TEST(TickCountdown, RunsOnlyWhileThePortIsOpen) {
    FLX_FRESH({
        emulated_port port;
        timeout_ticks = 5;
        std::uint64_t k = settle_on_a_tick(port);
        port.run_until(timer::tick_time(k + 3));
        EXPECT_EQ(ticks_of(timeout_ticks), 5) << "before com_open";
        com_open();
        port.run_until(timer::tick_time(k + 5));
        EXPECT_EQ(ticks_of(timeout_ticks), 3);
        com_close();
        port.run_until(timer::tick_time(k + 8));
        EXPECT_EQ(ticks_of(timeout_ticks), 3) << "after com_close";
    });
}

std::vector<int> seen_by_previous;
// Records the countdown at the moment of the chained call, which reveals whether the decrement
// came before it.
void previous_tick_user() { seen_by_previous.push_back(timeout_ticks); }

// Chaining before the decrement would record 3, 2, 1, 0, 0 instead. An end of interrupt from
// tick_handler as well would make 10 in five ticks. After com_close the old vector is back, so the
// sixth entry comes without the driver.
TEST(TickHandler, ChainsToThePreviousHandlerOnEveryTickAfterTheDecrements) {
    FLX_FRESH({
        emulated_port port;
        host::machine& m = port.m;
        m.set_vector(0x1C, m.program_code(previous_tick_user));  // another program's hook
        com_open();
        std::uint64_t k = settle_on_a_tick(port);
        seen_by_previous.clear();
        std::uint64_t eoi_before = m.pic.eoi_count();
        timeout_ticks = 3;
        port.run_until(timer::tick_time(k + 5));
        EXPECT_EQ(seen_by_previous, (std::vector<int>{2, 1, 0, 0, 0}));
        EXPECT_EQ(m.pic.eoi_count() - eoi_before, 5u) << "the BIOS's EOI only";
        com_close();
        EXPECT_TRUE(flxtest::same(m.vector(0x1C), m.program_code(previous_tick_user)));
        port.run_until(timer::tick_time(k + 6));
        EXPECT_EQ(seen_by_previous.size(), 6u) << "the hook goes on alone";
    });
}

}  // namespace
