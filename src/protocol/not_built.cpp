// The modem conversation is not built yet. Until it is, the chain behaves
// as it does against a modem that never answers: the search is announced,
// the handshake window runs out with the port open, and the handshake fails.
#include "drivers/ticks.h"
#include "frontend/console.h"
#include "frontend/status.h"
#include "platform.h"
#include "protocol/download.h"

int16_t find_modem(int16_t, int16_t) {
    constexpr uint16_t handshake_window_ticks = 180;
    line_output("  Looking for modem...");
    timeout_ticks = handshake_window_ticks;
    while (timeout_ticks != 0) cpu_relax();
    status = status_handshake_failed;
    return 0;
}

int16_t loader_stage() { return 0; }
int16_t wait_reset() { return 1; }
int16_t code_stage() { return 0; }
void run_config_file() {}
