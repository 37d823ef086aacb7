#include "protocol/handshake.h"

#include "drivers/serial.h"
#include "drivers/ticks.h"
#include "frontend/console.h"
#include "frontend/messages.h"
#include "frontend/settings.h"
#include "frontend/status.h"
#include "platform.h"
#include "protocol/constants.h"
#include "protocol/download.h"

int16_t platform_ok = 0;
int16_t country_ok = 0;

namespace {

constexpr uint16_t window_ticks = 180;
constexpr uint16_t sync_drain_ticks = 2;
constexpr uint16_t reply_length = 5;

bool is_ack(uint8_t b) {
    for (uint16_t i = 0; i < ack_count; ++i) {
        if (ack_bytes[i] == b) return true;
    }
    return false;
}

void switch_divisor(uint8_t divisor) {
    settings.divisor = divisor;
    com_set_divisor();
}

// Waits for one received byte while `ticks` runs; false when it ran out.
bool receive_within(shared<uint16_t>& ticks, uint8_t& b) {
    for (;;) {
        if (com_receive(b)) return true;
        if (ticks == 0) return false;
        cpu_relax();
    }
}

void wait_out(shared<uint16_t>& ticks) {
    while (ticks != 0) cpu_relax();
}

}  // namespace

int16_t handshake(int16_t stage_code, int16_t key_set) {
    uint8_t reply[reply_length];
    // A position the modem did not fill fails every check made on it.
    for (uint16_t i = 0; i < reply_length; ++i) reply[i] = 0xFF;

    timeout_ticks = window_ticks;
    for (uint16_t i = 0; i < probe_length; ++i) com_send(probe_sequence[i]);

    // Acknowledgement: anything else before it (an echo, result codes) is skipped.
    while (timeout_ticks != 0) {
        uint8_t b;
        if (!com_receive(b)) {
            cpu_relax();
            continue;
        }
        if (is_ack(b)) {
            reply[0] = b;
            break;
        }
    }

    uint8_t user_divisor = settings.divisor;
    switch_divisor(sync_send_divisor);
    com_send(sync_byte);

    // Whatever arrives while the sync byte goes out at 19200 is not the echo.
    delay_ticks = sync_drain_ticks;
    for (;;) {
        uint8_t b;
        if (com_receive(b)) continue;
        if (delay_ticks == 0) break;
        cpu_relax();
    }

    switch_divisor(sync_echo_divisor);
    uint8_t echo = 0;
    bool got = receive_within(timeout_ticks, echo);
    if (!got || echo != sync_byte || timeout_ticks == 0) {
        wait_out(timeout_ticks);
        return status_handshake_failed;  // the port stays at 9600 bps
    }
    switch_divisor(user_divisor);

    for (uint16_t n = 1; n < reply_length && timeout_ticks != 0;) {
        if (com_receive(reply[n])) ++n;
        else cpu_relax();
    }

    for (uint16_t i = 0; i < platform_id_count; ++i) {
        if (reply[2] == platform_ids[i]) platform_ok = 1;
    }
    if (reply[1] == country_ids[0]) country_ok = 1;
    else if (reply[1] == country_ids[1]) country_ok = 1;

    if (platform_ok == 1 && country_ok == 1 && reply[3] == 0) {
        const uint8_t* key = key_set == 2 ? code_stage_key : loader_stage_key;
        com_send(static_cast<uint8_t>(stage_code & 0xFF));
        com_send(key[0]);
        com_send(key[1]);
        return status_handshake_ok;
    }
    com_send(rejection_byte);
    if (platform_ok == 0) return status_platform_refused;
    if (country_ok == 0) return status_country_refused;
    return status_handshake_failed;
}

int16_t find_modem(int16_t stage_code, int16_t key_set) {
    line_output("  Looking for modem...");
    status = handshake(stage_code, key_set);
    if (status != status_handshake_ok) return 0;

    uint8_t b = 0;
    timeout_ticks = first_status_ticks;
    if (!receive_within(timeout_ticks, b)) {
        status = status_no_response;
        return 0;
    }
    status = static_cast<int8_t>(b);
    if (settings.verbose != 0) report_status(status);

    timeout_ticks = erase_ticks;
    if (!receive_within(timeout_ticks, b)) {
        status = status_no_response;
        return 0;
    }
    status = static_cast<int8_t>(b);
    // "Good" before any image has gone out cannot be a verdict: left as the
    // final status it would end the run as a successful download.
    if (status == status_success) status = status_unexpected_byte;
    return status == status_erased ? 1 : 0;
}
