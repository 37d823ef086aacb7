// The image stages against a scripted modem: what goes on the wire, the
// bytes that end a stream on the fast path and in a drain wait, XON/XOFF,
// the verdict and its edge, the reset wait and the progress bar.
#include <gtest/gtest.h>

#include <string>

#include "drivers/flow_control.h"
#include "drivers/serial.h"
#include "drivers/ticks.h"
#include "fresh_process.h"
#include "frontend/settings.h"
#include "frontend/status.h"
#include "line_fixture.h"
#include "payload/payload.h"
#include "protocol/download.h"

namespace {

using namespace flxtest;

std::vector<std::uint8_t> loader_bytes() {
    return std::vector<std::uint8_t>(loader_image, loader_image + loader_length);
}

std::vector<std::uint8_t> code_bytes() {
    std::vector<std::uint8_t> v;
    for (int k = 0; k < code_chunk_count; ++k)
        v.insert(v.end(), code_chunks.starts[k], code_chunks.starts[k] + code_chunks.lengths[k]);
    return v;
}

// A modem in a stage: it takes the image and, when all of it has come,
// gives its verdict after `verdict_delay` (none when negative). Hooks run
// when a given number of bytes has come.
struct stage_modem {
    emulated_port& port;
    std::size_t image_length;
    int verdict = 20;
    host::nanos verdict_delay = 100 * ms;
    std::uint32_t rate = user_rate;
    std::map<std::size_t, std::function<void(host::nanos)>> at_count;

    stage_modem(emulated_port& p, std::size_t length) : port(p), image_length(length) {
        port.peer.on_received = [this](const scripted_peer::sent& c) {
            std::size_t n = port.peer.received().size();
            if (auto it = at_count.find(n); it != at_count.end()) it->second(c.end);
            if (n == image_length && verdict >= 0 && verdict_delay >= 0)
                port.peer.inject(c.end + verdict_delay, {static_cast<std::uint8_t>(verdict)}, rate);
        };
    }
};

TEST(LoaderStage, SendsTheLoaderUnchangedAndTakesTheVerdict) {
    for (int verbose : {1, 0}) {
        FLX_FRESH({
            emulated_port port;
            stage_modem modem(port, loader_length);
            // Bursts of 11: the ring, sampled every 20 us, never holds more.
            int most_pending = 0;
            auto sampler = std::make_shared<std::function<void()>>();
            *sampler = [&, sampler] {
                int p = (tx_head.peek() - tx_tail.peek()) & (tx_ring_size - 1);
                most_pending = std::max(most_pending, p);
                if (port.peer.received().size() < loader_length) port.m.clock.schedule_in(20 * us, *sampler);
            };
            port.m.clock.schedule_in(20 * us, *sampler);
            settings.verbose = static_cast<std::uint16_t>(verbose);
            com_open();
            EXPECT_EQ(loader_stage(), 1);
            EXPECT_EQ(most_pending, 11);
            EXPECT_EQ(status, 20);
            EXPECT_EQ(int{flow_control}, 1);
            EXPECT_EQ(port.peer.values(), loader_bytes());
            for (const auto& c : port.peer.received()) ASSERT_EQ(c.bit_rate, user_rate);
            EXPECT_EQ(port.m.dos.stdout_bytes(),
                      verbose ? "  Transmitting Loader...\r\n  Modem Calculating CRC...\r\n" : "");
            EXPECT_EQ(port.m.screen.cursor_hidden(), verbose == 1);
            EXPECT_EQ(port.uart.overruns(), 0u);
        });
    }
}

TEST(LoaderStage, ABytePacedThroughTheStreamEndsIt) {
    // Before the stream the byte waits in the ring and the fast path takes
    // it; in the middle it comes during a drain wait. Nothing from the modem
    // ends a stream with success, and no verdict is awaited after one.
    struct { const char* name; bool in_drain; std::uint8_t byte; int status; } cases[] = {
        {"fast path, error code", false, 25, 25},
        {"fast path, other byte", false, 0x41, 32},
        {"fast path, good verdict", false, 20, 32},
        {"fast path, zero", false, 0x00, 32},
        {"drain wait, error code", true, 26, 26},
        {"drain wait, other byte", true, 0x41, 0x41},
        {"drain wait, high byte", true, 0xC8, 200},
        {"drain wait, good verdict", true, 20, 32},
        {"drain wait, zero", true, 0x00, 32},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FLX_FRESH({
            emulated_port port;
            stage_modem modem(port, loader_length);
            com_open();
            if (c.in_drain) {
                modem.at_count[3000] = [&](host::nanos t) { port.peer.inject(t, {c.byte}, user_rate); };
            } else {
                port.peer.inject(port.m.clock.now(), {c.byte}, user_rate);
                port.run_for(5 * ms);
            }
            host::nanos start = port.m.clock.now();
            EXPECT_EQ(loader_stage(), 0);
            EXPECT_EQ(status, c.status);
            EXPECT_LT(port.peer.received().size(), loader_length);
            EXPECT_LT(port.m.clock.now() - start, 1200 * ms) << "no verdict is awaited";
        });
    }
}

TEST(LoaderStage, VerdictWaitEndsAtItsLastTick) {
    struct { const char* name; bool before; int byte; int result; int status; } cases[] = {
        {"good verdict just before", true, 20, 1, 20},
        {"good verdict just after", false, 20, 0, 13},
        {"bad CRC", true, 25, 0, 25},
        {"verdict E2", true, 0xE2, 0, -30},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FLX_FRESH({
            emulated_port port;
            stage_modem modem(port, loader_length);
            modem.verdict = -1;
            auto found = at_last_tick(port.m, timeout_ticks, [&] { return port.peer.received().size() + 11 >= loader_length; },
                         [&](host::nanos edge) {
                             std::vector<std::uint8_t> b = {static_cast<std::uint8_t>(c.byte)};
                             if (c.before) inject_before(port.peer, edge, b);
                             else inject_after(port.peer, edge, b);
                         });
            com_open();
            EXPECT_EQ(loader_stage(), c.result);
            EXPECT_EQ(status, c.status);
            EXPECT_EQ(port.peer.received().size(), loader_length);
            EXPECT_TRUE(found->seen);
            EXPECT_EQ(found->after_store, 108);
        });
    }
}

TEST(LoaderStage, AVerdictCountsOnlyOnceTheImageHasLeftTheUart) {
    // A modem that answers 20 as soon as it has stream byte n (the middle of
    // its stop bit). Before the last byte it cannot have checked the image,
    // although the ring is empty by then and only the UART still holds image
    // bytes: 32. Right after the last byte the answer counts.
    struct { const char* name; std::uint32_t rate; std::size_t before_end; int result; int status; } cases[] = {
        {"57600, at L-2", 57600, 2, 0, 32},
        {"57600, at L-1", 57600, 1, 0, 32},
        {"57600, at L", 57600, 0, 1, 20},
        {"115200, at L-2", 115200, 2, 0, 32},
        {"115200, at L-1", 115200, 1, 0, 32},
        {"9600, at L-1", 9600, 1, 0, 32},
        {"9600, at L", 9600, 0, 1, 20},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FLX_FRESH({
            emulated_port port;
            stage_modem modem(port, loader_length);
            modem.rate = c.rate;
            modem.verdict = -1;
            host::nanos half_bit = host::frame_time(host::format_8n1, c.rate) / 20;
            modem.at_count[loader_length - c.before_end] = [&](host::nanos t) {
                port.peer.inject(t - half_bit, {20}, c.rate);
            };
            settings.divisor = static_cast<std::uint8_t>(115200 / c.rate);
            com_open();
            EXPECT_EQ(loader_stage(), c.result);
            EXPECT_EQ(status, c.status);
            port.run_for(5 * ms);
            EXPECT_EQ(port.peer.received().size(), loader_length) << "the stream itself was whole";
        });
    }
}

TEST(LoaderStage, XoffPausesTheStreamUntilXonOrTheDrainLimit) {
    // XOFF at byte 1000; XON one second later, or just before or just after
    // the drain wait's 180th tick.
    enum class xon { soon, before_edge, after_edge };
    struct { const char* name; xon when; int result; int status; } cases[] = {
        {"XON after a second", xon::soon, 1, 20},
        {"XON just before the drain limit", xon::before_edge, 1, 20},
        {"XON just after the drain limit", xon::after_edge, 0, 13},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FLX_FRESH({
            emulated_port port;
            stage_modem modem(port, loader_length);
            bool paused = false;
            modem.at_count[1000] = [&](host::nanos t) {
                port.peer.inject_xoff(t, user_rate);
                paused = true;
                if (c.when == xon::soon) port.peer.inject_xon(t + 1000 * ms, user_rate);
            };
            std::shared_ptr<last_tick> found;
            if (c.when != xon::soon) {
                found = at_last_tick(port.m, timeout_ticks, [&] { return paused; }, [&](host::nanos edge) {
                    if (c.when == xon::before_edge) inject_before(port.peer, edge, {ASCII_XON});
                    else inject_after(port.peer, edge, {ASCII_XON});
                });
            }
            com_open();
            EXPECT_EQ(loader_stage(), c.result);
            EXPECT_EQ(status, c.status);
            if (found) {
                EXPECT_TRUE(found->seen);
                EXPECT_EQ(found->after_store, 180) << "the drain wait";
            }
            if (c.result == 1) {
                EXPECT_EQ(port.peer.values(), loader_bytes()) << "XON and XOFF never reach the stream";
            }
        });
    }
}

TEST(LoaderStage, BytesHeldByXoffGoOutDuringTheVerdictWait) {
    // XOFF comes while the last bytes are still in the ring; XON during the
    // verdict wait. The verdict wait restarts the transmitter, so the modem
    // gets the whole image and answers. A verdict that comes while image
    // bytes are still held cannot be about this image.
    for (bool verdict_while_held : {false, true}) {
        SCOPED_TRACE(verdict_while_held ? "verdict while held" : "XON then verdict");
        FLX_FRESH({
            emulated_port port;
            stage_modem modem(port, loader_length);
            modem.at_count[loader_length - 4] = [&](host::nanos t) {
                port.peer.inject_xoff(t, user_rate);
                if (verdict_while_held) port.peer.inject(t + 500 * ms, {20}, user_rate);
                else port.peer.inject_xon(t + 1000 * ms, user_rate);
            };
            com_open();
            int r = loader_stage();
            if (verdict_while_held) {
                EXPECT_EQ(r, 0);
                EXPECT_EQ(status, 32);
                EXPECT_LT(port.peer.received().size(), loader_length);
            } else {
                EXPECT_EQ(r, 1);
                EXPECT_EQ(status, 20);
                EXPECT_EQ(port.peer.values(), loader_bytes());
            }
        });
    }
}

TEST(WaitReset, WaitsTwentyThreeTicksAndKeepsWhatArrives) {
    for (int verbose : {1, 0}) {
        FLX_FRESH({
            emulated_port port;
            settings.verbose = static_cast<std::uint16_t>(verbose);
            com_open();
            status = 20;
            port.peer.inject(port.m.clock.now() + 100 * ms, {0x41, 0x06}, user_rate);
            host::nanos armed = port.m.clock.now();
            EXPECT_EQ(wait_reset(), 1);
            host::nanos edge = nth_tick_after(armed, 23);
            EXPECT_GE(port.m.clock.now(), edge);
            EXPECT_LT(port.m.clock.now(), edge + 1 * ms);
            EXPECT_EQ(status, 20);
            EXPECT_EQ(port.m.dos.stdout_bytes(), "  Waiting for modem to reset...\r\n");
            EXPECT_EQ(com_get(), 0x41);
            EXPECT_EQ(com_get(), 0x06);
        });
    }
}

TEST(CodeStage, StreamsTheSixChunksWithFiftyProgressBlocks) {
    for (int verbose : {1, 0}) {
        FLX_FRESH({
            emulated_port port;
            std::vector<std::uint8_t> image = code_bytes();
            ASSERT_EQ(image.size(), 319998u);
            stage_modem modem(port, image.size());
            // The 50th block is on the console before the last 48 bytes go.
            std::string out_at_end;
            modem.at_count[image.size() - 30] = [&](host::nanos) { out_at_end = port.m.dos.stdout_bytes(); };
            settings.verbose = static_cast<std::uint16_t>(verbose);
            com_open();
            EXPECT_EQ(code_stage(), 1);
            EXPECT_EQ(status, 20);
            EXPECT_TRUE(port.peer.values() == image);
            std::string track = "  " + std::string(50, '\xB0') + std::string(50, '\b');
            std::string blocks(50, '\xDB');
            if (verbose) {
                EXPECT_EQ(port.m.dos.stdout_bytes(),
                          "  Transmitting Modem Code...\r\n" + track + blocks + "\r\n  Modem Calculating CRC...\r\n");
                EXPECT_EQ(out_at_end, "  Transmitting Modem Code...\r\n" + track + blocks);
                EXPECT_TRUE(port.m.screen.cursor_hidden());
            } else {
                EXPECT_EQ(port.m.dos.stdout_bytes(), "");
            }
        });
    }
}

}  // namespace
