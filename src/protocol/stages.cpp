#include "protocol/stages.h"

#include "drivers/serial.h"
#include "drivers/ticks.h"
#include "frontend/console.h"
#include "frontend/settings.h"
#include "frontend/status.h"
#include "payload/payload.h"
#include "platform.h"
#include "protocol/constants.h"
#include "protocol/download.h"

uint16_t progress_count = 0;

namespace {

constexpr int16_t keep_going = -1;
constexpr uint8_t shade_cell = 0xB0;  // light shade, code page 437
constexpr uint8_t full_block = 0xDB;
constexpr uint8_t backspace = 0x08;

bool is_modem_error(int16_t b) { return b >= 24 && b <= 29; }

// Queues one image byte and paces the ring: at most 11 pending, then a
// drain wait until the ring is empty. keep_going, or the stream result.
int16_t pace(uint8_t b) {
    if (com_put(b) == 0) {
        com_start_tx();
        int16_t c = com_get();
        if (c == com_no_byte) return keep_going;
        if (is_modem_error(c)) return c;
        return status_unexpected_byte;
    }
    timeout_ticks = drain_ticks;
    for (;;) {
        if (timeout_ticks == 0) return status_no_response;
        int16_t c = com_get();
        if (c != com_no_byte) {
            // "Finished" or "good" before the image is all sent cannot be
            // a verdict on this image.
            if (c == 0 || c == modem_verdict_good) return status_unexpected_byte;
            return c;
        }
        com_start_tx();
        uint16_t distance = static_cast<uint16_t>((tx_tail - tx_head) & (tx_ring_size - 1));
        if (distance <= tx_ring_size / 2) return keep_going;
        cpu_relax();
    }
}

// Sign-extended verdict, 13 when none came in time, 32 when a byte came
// before the verdict could count. A verdict counts only once the whole image
// has left the UART (ring, holding and shift registers empty) and the
// receive ring was then found empty: a byte that came before that was sent
// while the modem had not yet got the last image bytes.
int16_t await_verdict() {
    timeout_ticks = verdict_ticks;
    bool tx_idle = false;  // the transmitter was seen idle
    bool ready = false;    // and the receive ring empty after that
    int16_t c;
    for (;;) {
        com_start_tx();  // bytes held back by XOFF go on after XON
        if (!tx_idle) tx_idle = com_tx_idle() != 0;
        c = com_get();
        if (c != com_no_byte) break;
        if (tx_idle) ready = true;
        if (timeout_ticks == 0) break;
        cpu_relax();
    }
    if (c != com_no_byte && !ready) return status_unexpected_byte;
    if (timeout_ticks == 0) return status_no_response;
    return static_cast<int8_t>(c);
}

void draw_track() {
    char track[2 + 2 * progress_cells];
    uint16_t n = 0;
    track[n++] = ' ';
    track[n++] = ' ';
    for (uint16_t i = 0; i < progress_cells; ++i) track[n++] = static_cast<char>(shade_cell);
    for (uint16_t i = 0; i < progress_cells; ++i) track[n++] = static_cast<char>(backspace);
    dos_write_stdout(track, n);
}

// Steps shared by both stages once the stream has ended.
int16_t finish_stage(int16_t result, const char* crc_message) {
    status = result;
    if (result != 0) return result == status_success ? 1 : 0;
    if (settings.verbose != 0) line_output(crc_message);
    status = await_verdict();
    return status == status_success ? 1 : 0;
}

}  // namespace

int16_t stream_loader() {
    for (uint16_t i = 0; i < loader_length; ++i) {
        int16_t r = pace(payload_byte(loader_image, i));
        if (r != keep_going) return r;
    }
    return 0;
}

int16_t stream_code() {
    progress_count = 0;
    for (uint16_t k = 0; k < code_chunk_count; ++k) {
        payload_ptr chunk = code_chunks.starts[k];
        uint16_t length = code_chunks.lengths[k];
        for (uint16_t i = 0; i < length; ++i) {
            progress_count = static_cast<uint16_t>(progress_count + 1);
            if (progress_count == progress_block_bytes) {
                if (settings.verbose != 0) dos_console_out(full_block);
                progress_count = 0;
            }
            int16_t r = pace(payload_byte(chunk, i));
            if (r != keep_going) return r;
        }
    }
    return 0;
}

int16_t loader_stage() {
    if (settings.verbose != 0) {
        line_output("  Transmitting Loader...");
        console_hidden_cursor();
    }
    flow_control = 1;
    return finish_stage(stream_loader(), "  Modem Calculating CRC...");
}

int16_t wait_reset() {
    timeout_ticks = reset_ticks;
    line_output("  Waiting for modem to reset...");
    while (timeout_ticks != 0) cpu_relax();
    return 1;
}

int16_t code_stage() {
    if (settings.verbose != 0) {
        line_output("  Transmitting Modem Code...");
        console_hidden_cursor();
        draw_track();
    }
    flow_control = 1;
    return finish_stage(stream_code(), "\n  Modem Calculating CRC...");
}
