// A real line on a socket pair, with the test as the far end: what the UART
// sends leaves in order, in few writes, never more than the allowance before
// its time and never left unwritten while the process waits; what comes in
// wakes a wait at once and goes on the wire back to back at the UART's bit
// rate and frame format, in the order it came, before any event that a late
// wake would otherwise run first; a far end that closes is reported once
// and the line is silent from then on.
#include <gtest/gtest.h>

#include <poll.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "pc/clock.h"
#include "pc/pic.h"
#include "drivers/flow_control.h"
#include "linux_io/real_line.h"
#include "pc/uart.h"

namespace {

using host::nanos;
using host::uart;

struct socket_line : host::real_line {
    using real_line::real_line;
    std::string end_of_input() const override { return "the far end closed it"; }
    int writes = 0;
    std::size_t largest_write = 0;
    ssize_t write_bytes(const std::uint8_t* p, std::size_t n) override {
        ++writes;
        largest_write = std::max(largest_write, n);
        return real_line::write_bytes(p, n);
    }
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

    // The far end reads in a thread of its own until `count` bytes came
    // (or nothing came for 20 s), each read with its wall time, while this
    // thread runs the clock (for at most 20 s).
    struct far_read {
        ssize_t n;
        nanos at;
    };
    std::vector<far_read> run_reading_far(int count) {
        std::vector<far_read> reads;
        std::atomic<bool> done{false};
        std::thread reader([&] {
            std::uint8_t buf[4096];
            for (int had = 0; had < count;) {
                pollfd p{far, POLLIN, 0};
                if (::poll(&p, 1, 20'000) <= 0) break;
                ssize_t n = ::read(far, buf, sizeof buf);
                if (n <= 0) break;
                reads.push_back({n, host::clock::wall_now()});
                had += static_cast<int>(n);
            }
            done = true;
        });
        nanos give_up = host::clock::wall_now() + 20'000'000'000;
        while (!done && host::clock::wall_now() < give_up) clock.run_next();
        reader.join();
        return reads;
    }
    // Characters 0, 1, 2... (count of them) at 115200 bps from 1 ms on, each
    // sent at its time and `after` called with its number, and a wait after
    // the last; returns the frame time.
    nanos schedule_stream(int count, std::function<void(int)> after = {}) {
        nanos frame = host::frame_time(0x03, 115200);
        nanos first = clock.now() + 1'000'000;
        for (int i = 0; i < count; ++i) {
            clock.schedule(first + i * frame, [this, after, i] {
                line->send({clock.now(), 115200, static_cast<std::uint8_t>(i), 0x03});
                if (after) after(i);
            });
        }
        clock.schedule(first + count * frame + 50'000'000, [] {});  // a wait after the last
        return frame;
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
    b.clock.schedule_in(3 * host::real_allowance, [] {});
    b.clock.run_next();  // a wait: what was sent is written first
    std::uint8_t buf[8];
    ASSERT_EQ(::read(b.far, buf, sizeof buf), 4);
    EXPECT_EQ(std::vector<std::uint8_t>(buf, buf + 4), (std::vector<std::uint8_t>{0x1B, 0x4E, 0x00, 0xFF}));
    EXPECT_EQ(b.line->writes, 1);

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

// A far end that only answers once it has every byte: the answer can only
// come while the process waits for an event 10 s ahead if what the UART
// sent was written before the wait, and it ends that wait at once (the
// event has not run), on the wire before that event.
TEST(RealLine, WhatWasSentIsWrittenBeforeAWaitAndAnAnswerEndsTheWaitAtOnce) {
    bench b(1);
    const std::size_t count = 40;
    std::thread far([&] {
        std::size_t had = 0;
        std::uint8_t buf[256];
        while (had < count) {
            pollfd p{b.far, POLLIN, 0};
            if (::poll(&p, 1, 20'000) <= 0) return;
            ssize_t n = ::read(b.far, buf, sizeof buf);
            if (n <= 0) return;
            had += static_cast<std::size_t>(n);
        }
        std::uint8_t answer = 0x13;
        (void)!::write(b.far, &answer, 1);
    });
    nanos frame = host::frame_time(0x03, 115200);
    for (std::size_t i = 0; i < count; ++i) b.line->send({b.clock.now() + static_cast<nanos>(i) * frame, 115200, 0x55, 0x03});
    bool late_event_ran = false;
    nanos late = b.clock.now() + 10'000'000'000;
    b.clock.schedule(late, [&] { late_event_ran = true; });
    while (b.got.empty() && !late_event_ran) b.clock.run_next();
    far.join();
    EXPECT_FALSE(late_event_ran) << "the bytes waited while the process waited";
    ASSERT_EQ(b.got.size(), 1u);
    EXPECT_EQ(b.got[0].value, 0x13);
    EXPECT_LT(b.got[0].start, late);
}

// Under real pacing a character leaves at most the allowance before the
// wall time its virtual time stands for (as it is sent: a process held back
// moves that on), and the characters of one stretch
// share a write: 1,000 characters at 115200 bps (87 ms) in far fewer writes
// than characters. A slow machine only makes them later and the writes
// fewer.
TEST(RealLine, CharactersLeaveNoEarlierThanTheAllowanceInFewWrites) {
    bench b(1);
    const int count = 1000;
    std::vector<nanos> due_wall(count);  // the wall time each one's virtual time stands for as it is sent
    b.schedule_stream(count, [&b, &due_wall](int i) { due_wall[i] = b.clock.now() - b.clock.virtual_at(0); });
    std::vector<nanos> arrived;
    for (const auto& r : b.run_reading_far(count)) arrived.insert(arrived.end(), static_cast<std::size_t>(r.n), r.at);
    ASSERT_EQ(static_cast<int>(arrived.size()), count);
    int early = 0;
    for (int i = 0; i < count; ++i) early += arrived[i] < due_wall[i] - host::real_allowance;
    EXPECT_EQ(early, 0) << "characters written more than the allowance ahead";
    EXPECT_LE(b.line->writes, count / 8) << "about one write per allowance";
}

// Under real pacing every platform call moves time on (here 1 us steps for
// 100 ms of virtual time): within the horizon that a look at the wall clock
// gives, a step is one compare, and the lines are asked about once per
// real_wall_reading_period of virtual time (a few times per allowance), not at every step.
TEST(RealLine, TheWallClockIsAskedAFewTimesPerAllowanceNotAtEveryStep) {
    bench b(1);
    int asked = 0;
    auto ask = b.clock.wall_wait;
    b.clock.wall_wait = [&](nanos due) {
        ++asked;
        return ask(due);
    };
    const nanos step = 1'000, span = 100'000'000;
    for (nanos end = b.clock.now() + span; b.clock.now() < end;) b.clock.advance(step);
    EXPECT_GT(asked, 0);
    EXPECT_LE(asked, 2 * span / host::real_wall_reading_period) << "of " << span / step << " steps";
}

// A process that wakes late (a loaded machine) finds an XOFF that came
// while it slept: it is put on the wire at once, before the event it was
// waiting for, not at the later wall time it was read at, so that the UART
// sends nothing that the XOFF would have held back.
TEST(RealLine, InputFoundOnALateWakeGoesBeforeTheEventThatWasWaitedFor) {
    bench b(1);
    nanos next_char = b.clock.now() + 5 * host::real_allowance;
    std::size_t got_before_it = 99;
    b.clock.schedule(next_char, [&] { got_before_it = b.got.size(); });
    std::uint8_t xoff = ASCII_XOFF;
    ASSERT_EQ(::write(b.far, &xoff, 1), 1);
    ::usleep(static_cast<useconds_t>(10 * host::real_allowance / 1000));  // later than the event's time
    nanos give_up = host::clock::wall_now() + 2'000'000'000;
    while (got_before_it == 99 && host::clock::wall_now() < give_up) b.clock.run_next();
    ASSERT_EQ(b.got.size(), 1u);
    EXPECT_LT(b.got[0].start, next_char);
    EXPECT_EQ(got_before_it, 1u) << "the XOFF came after the event it should have stopped";
}

// A process held back far longer than the allowance (here the test sleeps
// in the middle of a stream of characters at 115200 bps) does not send
// what the UART would have sent meanwhile in one burst: it takes up where it
// stood, and no write holds more than a few allowances' worth.
TEST(RealLine, AProcessHeldBackTakesUpWhereItStoodWithoutABurst) {
    bench b(1);
    const int count = 600;
    nanos frame = b.schedule_stream(count, [](int i) {
        if (i == 100) ::usleep(60'000);  // held back: 690 characters' time
    });
    ssize_t sum = 0, largest = 0;
    for (const auto& r : b.run_reading_far(count)) sum += r.n, largest = std::max(largest, r.n);
    ASSERT_EQ(sum, count);
    EXPECT_LE(largest, 4 * host::real_allowance / frame) << "a burst after the hold";
}

// A process held back for less than the allowance (its wake late: here the
// test sleeps in events of a stream at 115200 bps) runs the events it is
// behind on and those of the allowance ahead, up to twice the allowance;
// once its backlog spans real_stretch it writes and looks for input before
// it goes on: no write holds more than that stretch's characters.
TEST(RealLine, AWriteHoldsNoMoreThanAStretchAfterALateWake) {
    bench b(1);
    const int count = 800;
    nanos frame = b.schedule_stream(count, [](int i) {
        if (i % 100 == 50) ::usleep(static_cast<useconds_t>(3 * host::real_allowance / 4 / 1000));
    });
    ssize_t sum = 0;
    for (const auto& r : b.run_reading_far(count)) sum += r.n;
    ASSERT_EQ(sum, count);
    EXPECT_LE(b.line->largest_write, static_cast<std::size_t>(host::real_stretch / frame + 1));
}

// Watching a line lets the host end the process's waits up to the timer
// slack late, so that many processes' expirations share timer interrupts.
TEST(RealLine, WatchingALineSetsTheTimerSlack) {
    bench b(1);
    EXPECT_EQ(::prctl(PR_GET_TIMERSLACK, 0, 0, 0, 0), static_cast<int>(host::real_timer_slack));
}

// The program's exit closes no line (the process ends at once): what the
// UART sent last is written all the same.
TEST(RealLine, WhatWaitsIsWrittenAtTheProgramsExit) {
    bench b(1);
    for (std::uint8_t v : {0x31, 0x32, 0x33}) b.line->send({b.clock.now(), 115200, v, 0x03});
    host::finish_lines();
    std::uint8_t buf[8];
    ASSERT_EQ(::read(b.far, buf, sizeof buf), 3);
    EXPECT_FALSE(b.line->has_backlog());
}

}  // namespace
