// The system's side of a download, scripted through its serial driver on
// the emulated PC: the handshake with its rate changes, and the pacing loop
// of a stage. For tests and benchmarks of the simulated modem.
#ifndef FLX_TEST_SIM_DRIVER_SCRIPT_H
#define FLX_TEST_SIM_DRIVER_SCRIPT_H

#include <cstdint>
#include <vector>

#include "drivers/serial.h"
#include "drivers/ticks.h"
#include "frontend/settings.h"
#include "platform.h"
#include "protocol/constants.h"

namespace simtest {

inline bool get(std::uint8_t& b, std::uint16_t limit) {
    timeout_ticks = limit;
    while (timeout_ticks != 0) {
        if (com_receive(b)) return true;
        cpu_relax();
    }
    return false;
}

inline void set_divisor(std::uint8_t d) {
    settings.divisor = d;
    com_set_divisor();
}

// The system's side of a handshake and the two status bytes; the reply.
inline std::vector<std::uint8_t> handshake(std::uint8_t stage, const std::uint8_t* key) {
    std::vector<std::uint8_t> reply;
    std::uint8_t b = 0;
    for (std::uint8_t p : probe_sequence) com_send(p);
    while (get(b, 180) && b != ack_bytes[0]) {
    }
    reply.push_back(b);
    std::uint8_t user = settings.divisor;
    set_divisor(sync_send_divisor);
    com_send(sync_byte);
    delay_ticks = 2;
    while (delay_ticks != 0) {
        com_receive(b);
        cpu_relax();
    }
    set_divisor(sync_echo_divisor);
    if (!get(b, 180)) return reply;
    reply.push_back(b);
    set_divisor(user);
    for (int i = 0; i < 4 && get(b, 180); ++i) reply.push_back(b);
    com_send(stage);
    com_send(key[0]);
    com_send(key[1]);
    for (int i = 0; i < 2 && get(b, 2400); ++i) reply.push_back(b);
    return reply;
}

// The system's pacing loop: bursts of 11, each drained before the next;
// then the verdict wait. Returns the byte that ended the stage (-1: none).
inline int stream(const std::vector<std::uint8_t>& image) {
    flow_control = 1;
    for (std::uint8_t b : image) {
        if (com_put(b)) {
            timeout_ticks = 180;
            while (((tx_tail - tx_head) & (tx_ring_size - 1)) > 4096) {
                if (timeout_ticks == 0) return 13;
                int16_t got = com_get();
                if (got != com_no_byte) return got;
                com_start_tx();
                cpu_relax();
            }
        } else {
            com_start_tx();
            int16_t got = com_get();
            if (got != com_no_byte) return got;
        }
    }
    std::uint8_t v = 0;
    timeout_ticks = 108;
    while (timeout_ticks != 0) {
        com_start_tx();
        if (com_receive(v)) return v;
        cpu_relax();
    }
    return -1;
}

}  // namespace simtest

#endif
