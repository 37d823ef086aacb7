// The simulated modem behind the emulated UART, driven through the system's
// serial driver by a scripted download: the handshake's rate changes reach
// it as on a cable, and its XOFF/XON pacing meets the driver's.
#include <gtest/gtest.h>

#include "driver_script.h"
#include "fresh_process.h"
#include "line_script.h"
#include "pc/machine.h"

namespace {

using simtest::handshake;
using simtest::stream;

// Puts a simulated modem behind the second serial port, I/O address 0x2F8 and interrupt 3. Members
// are initialised in the order declared, so m has to stay first: the UART and the modem's clock
// both come from it. attach runs once both ends exist. The tests build this before they call
// com_open.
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

TEST(SimOnTheUart, LoaderAt115200PausesWithXoffAndAt57600DoesNot) {
    struct rate_case {
        std::uint8_t divisor;
        // Compared for equality with whether any XOFF was counted, so a pause at 57600 fails the
        // test just as a missing one at 115200 does.
        bool pauses;
    };
    for (rate_case c : {rate_case{1, true}, rate_case{2, false}}) {
        SCOPED_TRACE(115200 / c.divisor);
        // Each rate gets a fresh process, so the machine singleton and the driver's global state
        // carry nothing over from the rate before.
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

// The stages depend on each other, so the test stops unless each handshake ends in 22 and the
// loader's stream returns 20. After the loader 23 ticks pass before the second handshake, which
// asks for the code stage with its own key.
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
