// The simulated modem behind the emulated UART, driven through the system's
// serial driver by a scripted download: the handshake's rate changes reach
// it as on a cable, and its XOFF/XON pacing meets the driver's.
#include <gtest/gtest.h>

#include "drivers/serial.h"
#include "drivers/ticks.h"
#include "fresh_process.h"
#include "frontend/settings.h"
#include "line_script.h"
#include "machine.h"

namespace {

struct modem_on_com2 {
    host::machine& m = host::machine::get();
    host::uart& uart;
    sim::modem modem;
    explicit modem_on_com2(sim::settings s = {},
                           sim::expected_images images = {simtest::build_loader(), simtest::build_code()})
        : uart(m.add_uart(0x2F8, 3)), modem(m.clock, s, std::move(images)) {
        uart.attach(modem);
    }
};

bool get(std::uint8_t& b, std::uint16_t limit) {
    timeout_ticks = limit;
    while (timeout_ticks != 0) {
        if (com_receive(b)) return true;
        cpu_relax();
    }
    return false;
}

void set_divisor(std::uint8_t d) {
    settings.divisor = d;
    com_set_divisor();
}

// The system's side of a handshake and the two status bytes; the reply.
std::vector<std::uint8_t> handshake(std::uint8_t stage, const std::uint8_t* key) {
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
int stream(const std::vector<std::uint8_t>& image) {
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

TEST(SimOnTheUart, LoaderAt115200PausesWithXoffAndAt57600DoesNot) {
    struct rate_case {
        std::uint8_t divisor;
        bool pauses;
    };
    for (rate_case c : {rate_case{1, true}, rate_case{2, false}}) {
        SCOPED_TRACE(115200 / c.divisor);
        FLX_FRESH({
            modem_on_com2 pc;
            settings.divisor = c.divisor;
            com_open();
            EXPECT_EQ(handshake(loader_stage_code, loader_stage_key),
                      (std::vector<std::uint8_t>{ack_bytes[0], sync_byte, 0xE2, 13, 0, 0x01, 21, 22}));
            auto image = simtest::build_loader();
            EXPECT_EQ(stream(image), 20);
            sim::modem_report r = pc.modem.report();
            const sim::stage_record* st = r.last_stage(loader_stage_code);
            ASSERT_TRUE(st);
            EXPECT_EQ(st->bytes, image.size());
            EXPECT_EQ(st->image, "equal");
            EXPECT_EQ(st->overruns, 0u);
            EXPECT_EQ(st->xoffs > 0, c.pauses) << st->xoffs << " XOFF";
            EXPECT_LE(st->max_fill, static_cast<std::size_t>(pc.modem.config().xoff_at) + 4)
                << "what was on its way when XOFF went out fits";
            com_close();
        });
    }
}

TEST(SimOnTheUart, WholeDownloadAt115200WithTheBuildsImages) {
    FLX_FRESH({
        modem_on_com2 pc;
        settings.divisor = 1;
        com_open();
        ASSERT_EQ(handshake(loader_stage_code, loader_stage_key).back(), 22);
        ASSERT_EQ(stream(simtest::build_loader()), 20);
        delay_ticks = 23;
        while (delay_ticks != 0) cpu_relax();
        ASSERT_EQ(handshake(code_stage_code, code_stage_key).back(), 22);
        auto code = simtest::build_code();
        EXPECT_EQ(stream(code), 20);
        sim::modem_report r = pc.modem.report();
        EXPECT_EQ(r.flash, "equal");
        const sim::stage_record* st = r.last_stage(code_stage_code);
        ASSERT_TRUE(st);
        EXPECT_EQ(st->bytes, code.size());
        EXPECT_EQ(st->overruns, 0u);
        EXPECT_GT(st->xoffs, 0u);
        com_close();
    });
}

}  // namespace
