// The handshake and the find-modem step against a scripted download
// monitor: results, what goes on the wire at which bit rate, where the port
// is left, and the window's edges in ticks.
#include <gtest/gtest.h>

#include <string>

#include "drivers/serial.h"
#include "drivers/ticks.h"
#include "fresh_process.h"
#include "frontend/settings.h"
#include "frontend/status.h"
#include "line_fixture.h"
#include "protocol/download.h"

namespace {

using namespace flxtest;

const std::vector<std::uint8_t> probe(probe_sequence, probe_sequence + 10);
const std::vector<std::uint8_t> loader_entry = {2, loader_stage_key[0], loader_stage_key[1]};

struct outcome {
    int result;
    std::vector<std::uint8_t> after_sync;  // what the system sent after the sync byte
    int divisor;                           // settings.divisor afterwards
    int uart_divisor;
};

struct handshake_case {
    const char* name;
    handshake_script script;
    outcome expected;
};

handshake_script with(std::function<void(handshake_script&)> f) {
    handshake_script s;
    f(s);
    return s;
}

TEST(Handshake, ResultsWireTrafficAndThePortLeftBehind) {
    const std::vector<std::uint8_t> rejection = {0x00};
    handshake_case cases[] = {
        {"accepted", {}, {14, loader_entry, 2, 2}},
        {"noise and a probe echo before the acknowledgement",
         with([](auto& s) { s.before_ack = {0x1B, 0x4E, 'O', 'K', '\r', '\n', 0x15}; }), {14, loader_entry, 2, 2}},
        {"each acknowledgement byte", with([](auto& s) { s.ack_byte = ack_bytes[2]; }), {14, loader_entry, 2, 2}},
        {"no acknowledgement", with([](auto& s) { s.ack = false; s.echo = false; }), {15, {}, 12, 12}},
        {"wrong sync echo", with([](auto& s) { s.echo_byte = 0x3C; }), {15, {}, 12, 12}},
        {"echo only during the drain",
         with([](auto& s) { s.echo = false; s.early_echo = {sync_byte}; }), {15, {}, 12, 12}},
        {"echo during the drain and again after it",
         with([](auto& s) { s.early_echo = {sync_byte}; }), {14, loader_entry, 2, 2}},
        {"platform 7", with([](auto& s) { s.id = {0xE2, 7, 0, 1}; }), {16, rejection, 2, 2}},
        {"platform 7 and an unknown country", with([](auto& s) { s.id = {0x44, 7, 0, 1}; }), {16, rejection, 2, 2}},
        {"platform 5, country E2", with([](auto& s) { s.id = {0xE2, 5, 0, 1}; }), {14, loader_entry, 2, 2}},
        {"country 0, platform 9", with([](auto& s) { s.id = {0x00, 9, 0, 0xFF}; }), {14, loader_entry, 2, 2}},
        {"unknown country", with([](auto& s) { s.id = {0x44, 12, 0, 1}; }), {18, rejection, 2, 2}},
        {"third byte not 0", with([](auto& s) { s.id = {0xE2, 13, 1, 1}; }), {15, rejection, 2, 2}},
        {"three good bytes", with([](auto& s) { s.id = {0xE2, 13, 0}; }), {14, loader_entry, 2, 2}},
        {"two good bytes", with([](auto& s) { s.id = {0xE2, 13}; }), {15, rejection, 2, 2}},
        {"no identification", with([](auto& s) { s.id = {}; }), {16, rejection, 2, 2}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FLX_FRESH({
            emulated_port port;
            scripted_monitor modem(port, c.script);
            com_open();
            int result = handshake(2, 1);
            port.run_for(20 * ms);
            EXPECT_EQ(result, c.expected.result);
            std::vector<std::uint8_t> all = port.peer.values();
            ASSERT_EQ(all.size(), 11 + c.expected.after_sync.size());
            EXPECT_EQ(std::vector<std::uint8_t>(all.begin(), all.begin() + 10), probe);
            const auto& sync = port.peer.received()[10];
            EXPECT_EQ(sync.value, sync_byte);
            EXPECT_EQ(sync.bit_rate, 19200u);
            for (int i = 0; i < 10; ++i) EXPECT_EQ(port.peer.received()[i].bit_rate, user_rate);
            EXPECT_EQ(modem.sent_after_sync(), c.expected.after_sync);
            for (const auto& s : modem.after_sync) EXPECT_EQ(s.bit_rate, user_rate);
            EXPECT_EQ(int{settings.divisor}, c.expected.divisor);
            EXPECT_EQ(int{port.uart.divisor()}, c.expected.uart_divisor);
        });
    }
}

TEST(Handshake, FailuresEndWhereTheWindowSays) {
    // No acknowledgement: the window is over at the acknowledgement wait, so
    // the failure comes right after the 2-tick drain. A bad echo waits out
    // the rest of the window.
    struct { const char* name; handshake_script script; int ticks_from_window_end; } cases[] = {
        {"no acknowledgement", with([](auto& s) { s.ack = false; s.echo = false; }), 2},
        {"wrong echo", with([](auto& s) { s.echo_byte = 0x3C; }), 0},
        {"three good bytes", with([](auto& s) { s.id = {0xE2, 13, 0}; }), 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FLX_FRESH({
            emulated_port port;
            scripted_monitor modem(port, c.script);
            com_open();
            host::nanos armed = port.m.clock.now();
            handshake(2, 1);
            host::nanos window_end = nth_tick_after(armed, 180);
            host::nanos expected = c.ticks_from_window_end == 0 ? window_end
                                   : tick(first_tick_after(window_end) + c.ticks_from_window_end - 1);
            EXPECT_GE(port.m.clock.now(), expected);
            EXPECT_LT(port.m.clock.now(), expected + 5 * ms);
        });
    }
}

TEST(Handshake, TheWindowClosesAtItsLastTick) {
    // The third identification byte decides: in the ring before the 180th
    // tick it is 0 and the modem is accepted; after it, the position holds
    // what no modem sent and the check fails.
    for (bool before : {true, false}) {
        SCOPED_TRACE(before ? "just before" : "just after");
        FLX_FRESH({
            emulated_port port;
            scripted_monitor modem(port, with([](auto& s) { s.id = {0xE2, 13}; }));
            auto found = at_last_tick(port.m, timeout_ticks, [&] { return modem.sync_seen; }, [&](host::nanos edge) {
                if (before) inject_before(port.peer, edge, {0});
                else inject_after(port.peer, edge, {0});
            });
            com_open();
            EXPECT_EQ(handshake(2, 1), before ? 14 : 15);
            EXPECT_TRUE(found->seen);
            EXPECT_EQ(found->after_store, 180);
        });
    }
}

TEST(Handshake, TheSyncDrainEndsAtItsSecondTick) {
    // An echo in the ring before the drain's second tick is thrown away;
    // one that comes after it is the echo.
    for (bool before : {true, false}) {
        SCOPED_TRACE(before ? "just before" : "just after");
        FLX_FRESH({
            emulated_port port;
            scripted_monitor modem(port, with([](auto& s) { s.echo = false; }));
            auto found = at_last_tick(port.m, delay_ticks, [&] { return modem.sync_seen; }, [&](host::nanos edge) {
                // Received at 9600 either way: the system switches at the edge,
                // so the early one is sent at 19200 like the sync byte.
                if (before) {
                    inject_before(port.peer, edge, {sync_byte}, 19200);
                } else {
                    host::nanos done = port.peer.inject(edge + 200 * us, {sync_byte}, 9600);
                    port.peer.inject(done + 2 * ms, {0xE2, 13, 0, 1}, user_rate);
                }
            });
            com_open();
            EXPECT_EQ(handshake(2, 1), before ? 15 : 14);
            EXPECT_TRUE(found->seen);
            EXPECT_EQ(found->after_store, 2);
        });
    }
}

TEST(Handshake, KeySetTwoSendsTheCodeStageKeyAndFlagsCarryOver) {
    FLX_FRESH({
        emulated_port port;
        scripted_monitor first(port, {});
        com_open();
        ASSERT_EQ(handshake(2, 1), 14);
        port.run_for(20 * ms);
        // The second modem names a platform and a country that are not
        // supported: the flags set by the first handshake still hold.
        scripted_monitor second(port, with([](auto& s) { s.id = {0x44, 7, 0, 1}; }));
        ASSERT_EQ(handshake(4, 2), 14);
        port.run_for(20 * ms);
        EXPECT_EQ(second.sent_after_sync(), (std::vector<std::uint8_t>{4, code_stage_key[0], code_stage_key[1]}));
        // The stage code goes out as its low byte only.
        scripted_monitor third(port, {});
        ASSERT_EQ(handshake(0x1102, 1), 14);
        port.run_for(20 * ms);
        EXPECT_EQ(third.sent_after_sync(), loader_entry);
    });
}

struct find_case {
    const char* name;
    handshake_script script;
    int result;
    int status;
    std::string verbose_out;
};

TEST(FindModem, StatusBytesAfterTheHandshake) {
    const std::string looking = "  Looking for modem...\r\n";
    find_case cases[] = {
        {"21 then 22", {}, 1, 22, looking + "  Erasing *FLASH* memory\r\n"},
        {"21 then 27", with([](auto& s) { s.status = {21, 27}; }), 0, 27, looking + "  Erasing *FLASH* memory\r\n"},
        {"E2 second", with([](auto& s) { s.status = {21, 0xE2}; }), 0, -30, looking + "  Erasing *FLASH* memory\r\n"},
        {"22 first, then 22", with([](auto& s) { s.status = {22, 22}; }), 1, 22, looking + "  Erasure complete!\r\n"},
        {"first status byte 0x8F", with([](auto& s) { s.status = {0x8F, 22}; }), 1, 22,
         looking + "  ERROR(31) Unknown message encountered\r\n\r\n"},
        {"handshake refused", with([](auto& s) { s.id = {0xE2, 7, 0, 1}; }), 0, 16, looking},
        {"no status byte", with([](auto& s) { s.status = {}; }), 0, 13, looking},
        {"no second status byte", with([](auto& s) { s.status = {21}; }), 0, 13,
         looking + "  Erasing *FLASH* memory\r\n"},
        // 20 as the erase status would be left as the final status: success
        // with no image sent.
        {"21 then 20", with([](auto& s) { s.status = {21, 20}; }), 0, 32, looking + "  Erasing *FLASH* memory\r\n"},
        {"0 then 20", with([](auto& s) { s.status = {0, 20}; }), 0, 32,
         looking + "  ERROR(31) Unknown message encountered\r\n\r\n"},
    };
    for (const auto& c : cases) {
        for (int verbose : {1, 0}) {
            SCOPED_TRACE(std::string(c.name) + (verbose ? " verbose" : " quiet"));
            FLX_FRESH({
                emulated_port port;
                scripted_monitor modem(port, c.script);
                settings.verbose = static_cast<std::uint16_t>(verbose);
                com_open();
                EXPECT_EQ(find_modem(2, 1), c.result);
                EXPECT_EQ(status, c.status);
                EXPECT_EQ(port.m.dos.stdout_bytes(), verbose ? c.verbose_out : looking);
            });
        }
    }
}

TEST(FindModem, StatusByteLimitsEndAtTheirLastTick) {
    // 180 ticks for the first status byte from the stage entry, then 2184
    // for the second: a byte just before the edge counts, one just after it
    // finds the step ended with 13.
    struct { const char* name; int which; } waits[] = {{"first status byte", 0}, {"erase complete", 1}};
    for (const auto& w : waits) {
        for (bool before : {true, false}) {
            SCOPED_TRACE(std::string(w.name) + (before ? " just before" : " just after"));
            FLX_FRESH({
                emulated_port port;
                handshake_script s;
                s.status = w.which == 0 ? std::vector<std::uint8_t>{} : std::vector<std::uint8_t>{21};
                scripted_monitor modem(port, s);
                auto found = at_last_tick(port.m, timeout_ticks, [&] { return modem.after_sync.size() == 3; },
                             [&](host::nanos edge) {
                                 std::vector<std::uint8_t> b = {static_cast<std::uint8_t>(w.which == 0 ? 21 : 22)};
                                 if (before) inject_before(port.peer, edge, b);
                                 else inject_after(port.peer, edge, b);
                                 if (w.which == 0 && before) port.peer.inject(edge + 10 * ms, {22}, user_rate);
                             });
                com_open();
                int r = find_modem(2, 1);
                EXPECT_EQ(r, before ? 1 : 0);
                EXPECT_EQ(status, before ? 22 : 13);
                EXPECT_TRUE(found->seen);
                EXPECT_EQ(found->after_store, w.which == 0 ? 180 : 2184);
            });
        }
    }
}

}  // namespace
