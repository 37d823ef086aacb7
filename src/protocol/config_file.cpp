// After a good download: the lines of "nvk.cfg" go to the new firmware as
// command lines, each ended by CR, and the modem's replies are shown.
#include "drivers/serial.h"
#include "drivers/ticks.h"
#include "frontend/console.h"
#include "platform.h"
#include "protocol/download.h"
#include "protocol/text_file.h"

namespace {

constexpr uint16_t limit_ticks = 252;
constexpr uint16_t restart_ticks = 72;
constexpr uint16_t line_limit_ticks = 180;
constexpr uint16_t first_reply_ticks = 9;
constexpr uint16_t next_reply_ticks = 18;
constexpr uint16_t line_buffer_size = 80;
constexpr uint8_t carriage_return = 0x0D;

// Offers `c` until the driver takes it; false when the time limit ran out
// first. A refusal leaves the transmitter as XON left it, so it is
// restarted before the next offer.
bool send_char(uint8_t c) {
    while (timeout_ticks != 0) {
        if (com_send(c)) return true;
        com_start_tx();
        cpu_relax();
    }
    return false;
}

// The command line is out: echo the reply until the line is quiet. False
// when the time limit ran out. A reply byte keeps the window open but does
// not move the limit on: a modem that never stops talking cannot hold the
// PC (keyboard locked) for longer than the limit; its reply is cut there.
bool collect_reply() {
    quiet_ticks = first_reply_ticks;
    for (;;) {
        if (timeout_ticks == 0) return false;
        uint8_t b;
        // The window is tested before a byte is taken, so a byte that comes
        // after it has closed stays in the ring instead of being lost.
        while (timeout_ticks != 0 && quiet_ticks != 0 && com_receive(b)) {
            dos_write_stdout(reinterpret_cast<const char*>(&b), 1);
            quiet_ticks = next_reply_ticks;
        }
        if (quiet_ticks == 0) {
            timeout_ticks = line_limit_ticks;
            return true;
        }
        cpu_relax();
    }
}

void send_lines(text_file& f) {
    char line[line_buffer_size];
    bool partial = false;  // characters of a line without its end are out
    while (timeout_ticks != 0) {
        uint16_t n = text_read_piece(f, line, line_buffer_size);
        if (n == 0) {
            if (!f.ended) continue;  // a block of CRs: the limit is looked at again
            if (partial && send_char(carriage_return)) collect_reply();
            return;
        }
        bool line_end = line[n - 1] == '\n';
        uint16_t count = line_end ? static_cast<uint16_t>(n - 1) : n;
        for (uint16_t i = 0; i < count; ++i) {
            if (line[i] == '\0') continue;
            if (!send_char(static_cast<uint8_t>(line[i]))) return;
        }
        if (!line_end) {
            partial = true;
            continue;
        }
        partial = false;
        if (!send_char(carriage_return)) return;
        if (!collect_reply()) return;
    }
}

}  // namespace

void run_config_file() {
    text_file f;
    if (!text_open(f, "nvk.cfg")) return;
    line_output("\nWAITING FOR MODEM TO RESET...");
    timeout_ticks = limit_ticks;
    delay_ticks = restart_ticks;
    while (delay_ticks != 0) cpu_relax();
    line_output("Now running configuration file...\n");
    send_lines(f);
    text_close(f);
}
