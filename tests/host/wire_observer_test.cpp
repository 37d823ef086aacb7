// The observer's line stands between the UART and its line on every port:
// everything passes through it unchanged both ways (what the UART asks of
// the line too), and its listeners hear each character with what it meant,
// and each rate change as a device takes it (when the divisor latch closes).
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "linux_io/wire_observer.h"
#include "pc/clock.h"
#include "protocol/constants.h"

namespace {

using meaning = host::download_reader::meaning;

// The far end: records what reaches it, answers as told.
class far_end : public host::line {
public:
    std::vector<std::uint8_t> sent, amended;
    std::vector<std::uint32_t> rates;
    bool all_sent = false;
    void send(const host::wire_char& c) override { sent.push_back(c.value); }
    void amend(const host::wire_char& c) override { amended.push_back(c.value); }
    bool could_have_sent_all() override { return all_sent; }
    void settings_changed(std::uint32_t bit_rate, std::uint8_t, std::uint8_t) override { rates.push_back(bit_rate); }
    void answer(std::uint8_t b) { deliver(host::wire_char{0, 9600, b}); }
};

struct heard : host::wire_observer::listener {
    std::vector<std::string> told;
    void character(int port, bool out, const host::wire_char& c, meaning m, host::download_reader::step) override {
        told.push_back(std::to_string(port) + (out ? " out " : " in ") + std::to_string(c.value) + " " +
                       std::to_string(static_cast<int>(m)));
    }
    void rate_changed(int port, host::nanos, std::uint32_t bit_rate, std::uint8_t format) override {
        told.push_back(std::to_string(port) + " rate " + std::to_string(bit_rate) + " " + std::to_string(format));
    }
};

std::string said(int port, bool out, std::uint8_t b, meaning m) {
    return std::to_string(port) + (out ? " out " : " in ") + std::to_string(b) + " " +
           std::to_string(static_cast<int>(m));
}

TEST(WireObserver, PassesEverythingThroughAndTellsWhatItSaw) {
    host::clock clk;
    far_end end;
    host::wire_observer observer;
    heard h;
    observer.listen(h);
    host::line& wire = observer.wrap("COM2", end, nullptr, clk);
    EXPECT_EQ(observer.port_of(&wire), 0);
    EXPECT_EQ(observer.port_of(&end), -1);
    std::vector<std::uint8_t> into_uart;
    wire.set_receiver([&](const host::wire_char& c) { into_uart.push_back(c.value); });

    for (std::uint16_t i = 0; i < probe_length; ++i) wire.send(host::wire_char{0, 57600, probe_sequence[i]});
    end.answer(0x06);
    wire.amend(host::wire_char{0, 57600, 0x41});
    EXPECT_FALSE(wire.could_have_sent_all());
    end.all_sent = true;
    EXPECT_TRUE(wire.could_have_sent_all());
    // The divisor latch open (0x80): no change yet; closed: one; the same again: none.
    wire.settings_changed(19200, 0x83, 0x0B);
    wire.settings_changed(19200, 0x03, 0x0B);
    wire.settings_changed(19200, 0x03, 0x0B);

    EXPECT_EQ(end.sent, std::vector<std::uint8_t>(probe_sequence, probe_sequence + probe_length));
    EXPECT_EQ(end.amended, std::vector<std::uint8_t>{0x41});
    EXPECT_EQ(end.rates, (std::vector<std::uint32_t>{19200, 19200, 19200}));
    EXPECT_EQ(into_uart, std::vector<std::uint8_t>{0x06});
    ASSERT_EQ(h.told.size(), probe_length + 2u);
    EXPECT_EQ(h.told[0], said(0, true, probe_sequence[0], meaning::other));
    EXPECT_EQ(h.told[probe_length - 1], said(0, true, probe_sequence[probe_length - 1], meaning::probe));
    EXPECT_EQ(h.told[probe_length], said(0, false, 0x06, meaning::acknowledgement));
    EXPECT_EQ(h.told[probe_length + 1], "0 rate 19200 3");
    EXPECT_EQ(observer.bit_rate(0), 19200u);
    EXPECT_EQ(observer.download().handshakes(), 1);
    EXPECT_FALSE(observer.lost(0));
}

}  // namespace
