// A real line on a socket pair, with the test as the far end: what the UART
// sends leaves as it is sent; what comes in at once goes on the wire back to
// back at the UART's bit rate and frame format, in the order it came; a far
// end that closes is reported once and the line is silent from then on.
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "pc/clock.h"
#include "pc/pic.h"
#include "linux_io/real_line.h"
#include "pc/uart.h"

namespace {

using host::nanos;
using host::uart;

struct socket_line : host::real_line {
    using real_line::real_line;
    std::string end_of_input() const override { return "the far end closed it"; }
};

struct bench {
    host::clock clock;
    host::pic pic;
    uart u{clock, pic, 3};
    int far = -1;
    std::unique_ptr<socket_line> line;
    std::vector<host::wire_char> got;

    explicit bench(std::uint8_t divisor, std::uint8_t lcr = 0x03) {
        int fds[2];
        EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0, fds), 0);
        far = fds[1];
        u.write(uart::LCR, 0x80 | lcr);
        u.write(uart::DLL, divisor);
        u.write(uart::DLM, 0);
        u.write(uart::LCR, lcr);
        line = std::make_unique<socket_line>(clock, u, "COM2", "a socket", fds[0]);
        line->set_receiver([this](const host::wire_char& c) { got.push_back(c); });
        host::watch(clock, *line);
        clock.set_pacing(host::pacing::real);
        clock.schedule_in(300'000'000, [] {});  // something to wait for
    }
    ~bench() {
        if (far >= 0) ::close(far);
    }
    // Runs the clock until `n` characters came or 2 s of wall time passed.
    void run_until_got(std::size_t n) {
        nanos give_up = host::clock::wall_now() + 2'000'000'000;
        while (got.size() < n && host::clock::wall_now() < give_up) clock.run_next();
    }
};

TEST(RealLine, WhatComesInAtOnceArrivesBackToBackAtTheUartsRate) {
    struct pace_case {
        std::uint8_t divisor;
        std::uint8_t lcr;
        std::uint32_t rate;
    };
    const pace_case cases[] = {{1, 0x03, 115200}, {12, 0x03, 9600}, {6, 0x07, 19200}};
    for (const pace_case& c : cases) {
        SCOPED_TRACE(c.rate);
        bench b(c.divisor, c.lcr);
        const std::string sent = "ATZ\r\x13";
        ASSERT_EQ(::write(b.far, sent.data(), sent.size()), static_cast<ssize_t>(sent.size()));
        b.run_until_got(sent.size());
        ASSERT_EQ(b.got.size(), sent.size());
        nanos frame = host::frame_time(c.lcr, c.rate);
        for (std::size_t i = 0; i < sent.size(); ++i) {
            EXPECT_EQ(b.got[i].value, static_cast<std::uint8_t>(sent[i]));
            EXPECT_EQ(b.got[i].bit_rate, c.rate);
            EXPECT_EQ(b.got[i].format, c.lcr);
            if (i > 0) {
                EXPECT_EQ(b.got[i].start - b.got[i - 1].start, frame) << i;
            }
        }
    }
}

TEST(RealLine, WhatTheUartSendsLeavesInOrderAndAClosedFarEndMakesItSilent) {
    bench b(1);
    for (std::uint8_t v : {0x1B, 0x4E, 0x00, 0xFF}) b.line->send({b.clock.now(), 115200, v, 0x03});
    std::uint8_t buf[8];
    ASSERT_EQ(::read(b.far, buf, sizeof buf), 4);
    EXPECT_EQ(std::vector<std::uint8_t>(buf, buf + 4), (std::vector<std::uint8_t>{0x1B, 0x4E, 0x00, 0xFF}));

    ::close(b.far);
    b.far = -1;
    testing::internal::CaptureStderr();
    nanos give_up = host::clock::wall_now() + 2'000'000'000;
    while (!b.line->lost() && host::clock::wall_now() < give_up) b.clock.run_next();
    b.line->send({b.clock.now(), 115200, 0x41, 0x03});  // into nothing, and no second report
    std::string said = testing::internal::GetCapturedStderr();
    EXPECT_TRUE(b.line->lost());
    EXPECT_EQ(said, "flx: COM2: the line to a socket was lost (the far end closed it); it is silent from now on\n");
    EXPECT_TRUE(b.got.empty());
}

// A serial server that cannot open its device says why and closes
// (ser2net: "Device open failure: ..."): what it said comes with the loss.
// Binary bytes last, or text long before the loss, are no such word.
TEST(RealLine, TextThatAClosingFarEndSentLastIsShownWithTheLoss) {
    struct words_case {
        const char* name;
        std::string sent;
        const char* shown;  // "" for nothing added
    };
    const words_case cases[] = {
        {"ser2net", "Device open failure: Value or file not found\r\n",
         ", after it sent \"Device open failure: Value or file not found\")"},
        {"two lines", "\x14\x01" "busy\r\nport in use\r\n", ", after it sent \"busy port in use\")"},
        {"binary last", "OK\r\n\x14\x01", ""},
    };
    for (const words_case& c : cases) {
        SCOPED_TRACE(c.name);
        bench b(1);
        ASSERT_EQ(::write(b.far, c.sent.data(), c.sent.size()), static_cast<ssize_t>(c.sent.size()));
        ::close(b.far);
        b.far = -1;
        testing::internal::CaptureStderr();
        nanos give_up = host::clock::wall_now() + 2'000'000'000;
        while (!b.line->lost() && host::clock::wall_now() < give_up) b.clock.run_next();
        std::string said = testing::internal::GetCapturedStderr();
        EXPECT_TRUE(b.line->lost());
        EXPECT_NE(said.find(std::string("(the far end closed it") + (*c.shown ? c.shown : ")")), std::string::npos)
            << said;
    }
}

}  // namespace
