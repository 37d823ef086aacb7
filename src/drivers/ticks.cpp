#include "drivers/ticks.h"

shared<uint16_t> timeout_ticks = 0;
shared<uint16_t> delay_ticks = 0;
shared<uint16_t> quiet_ticks = 0;
volatile far_handler saved_tick_vector = {0, 0};

namespace {
// Runs with interrupts disabled, so the test and the store are one step
// as the main line sees them.
void count_down(shared<uint16_t>& ticks) {
    uint16_t left = ticks;
    if (left != 0) ticks = static_cast<uint16_t>(left - 1);
}
}  // namespace

// Its entry chains to saved_tick_vector once the registers are restored, so
// every other user of int 1Ch still sees the tick (com_open installs it).
void tick_handler() {
    count_down(timeout_ticks);
    count_down(delay_ticks);
    count_down(quiet_ticks);
}
