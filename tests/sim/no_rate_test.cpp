// The modem's behaviour where no bit rate travels (a byte stream): the same
// download, with the sync exchange taken without rates.
#include <gtest/gtest.h>

#include "line_script.h"
#include "monitor.h"

namespace {

using simtest::nanos;
using simtest::ticks;

// A byte stream: what is sent arrives when it is sent.
struct byte_stream : sim::link {
    host::clock* clock = nullptr;
    std::vector<std::pair<nanos, std::uint8_t>> sent;
    nanos transmit(std::uint8_t byte, std::uint32_t rate, nanos not_before) override {
        EXPECT_EQ(rate, 0u);
        free = std::max(free, not_before);
        sent.push_back({free, byte});
        return free;
    }
    void listen(std::uint32_t) override {}
    nanos free = 0;
};

// Both stages of a download as a PC does it over a byte stream; the
// verdict of each is checked on the way.
void download(host::clock& clock, sim::monitor& modem, byte_stream& line) {
    auto feed = [&](const std::vector<std::uint8_t>& bytes) {
        for (std::uint8_t b : bytes) modem.received(b, 0);
    };
    auto run_for = [&](nanos d) { clock.advance(d); };
    for (auto [stage, key] : {std::pair{loader_stage_code, loader_stage_key}, std::pair{code_stage_code, code_stage_key}}) {
        SCOPED_TRACE(int{stage});
        line.sent.clear();
        feed(std::vector<std::uint8_t>(probe_sequence, probe_sequence + probe_length));
        nanos sync_at = clock.now() + ticks(1);
        run_for(ticks(1));
        feed({sync_byte});
        run_for(sim::ms(400));
        ASSERT_EQ(line.sent.size(), 6u);
        EXPECT_EQ(line.sent[1].second, sync_byte);
        EXPECT_EQ(line.sent[1].first, sync_at + modem.config().echo_delay_no_rate);
        feed({stage, key[0], key[1]});
        run_for(ticks(20));
        ASSERT_EQ(line.sent.size(), 8u);
        EXPECT_EQ(line.sent[7].second, 22);
        // An image slower than the modem writes it: no pause is needed.
        for (std::uint8_t b : stage == loader_stage_code ? simtest::small_loader() : simtest::small_code()) {
            run_for(sim::us(200));
            modem.received(b, 0);
        }
        run_for(ticks(40));
        ASSERT_EQ(line.sent.size(), 9u);
        EXPECT_EQ(line.sent.back().second, 20);
    }
}

TEST(SimWithoutRates, DownloadsBothStagesAndEchoesTheSyncAfterItsDelay) {
    host::clock clock;
    byte_stream line;
    sim::monitor modem(clock, line, {}, simtest::small_images());
    download(clock, modem, line);
    EXPECT_EQ(modem.report().flash, "equal");
}

// A link that sends each byte at once gives the talk no time of its own:
// the modem paces it, a character every char_time_no_rate, and makes the
// next line of talk only as the one before has gone out.
TEST(SimWithoutRates, ChatterGoesOutACharacterTimeApart) {
    host::clock clock;
    byte_stream line;
    sim::settings s = sim::settings::for_fault(sim::fault::chatter);
    ASSERT_EQ(s.assign("char_time_no_rate=100us"), "");
    sim::monitor modem(clock, line, s, simtest::small_images());
    download(clock, modem, line);
    clock.advance(ticks(40));  // command mode
    line.sent.clear();
    for (std::uint8_t b : {'A', 'T', '\r'}) modem.received(b, 0);
    const nanos cr = clock.now();
    clock.advance(sim::ms(1000));
    // The echo, then 1 s of talk from the reply delay on: 10,000 characters
    // less the 2 ms before it, and one line made ahead.
    ASSERT_GE(line.sent.size(), 3u + 9980);
    ASSERT_LE(line.sent.size(), 3u + 9980 + 6);
    std::string talk;
    for (std::size_t i = 3; i < line.sent.size(); ++i) {
        talk += static_cast<char>(line.sent[i].second);
        ASSERT_EQ(line.sent[i].first, cr + s.reply_delay + sim::us(100) * static_cast<nanos>(i - 3)) << "byte " << i;
    }
    EXPECT_EQ(talk.substr(0, 12), "\r\nRING\r\nRING");
    EXPECT_EQ(modem.report().commands, std::vector<std::string>{"AT"});
}

}  // namespace
