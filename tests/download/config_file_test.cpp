// The configuration file runner against a scripted modem in command mode:
// which command lines go out for which file contents, the echo of the
// replies, the reset wait, the reply windows and the time limit in ticks.
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <string>

#include "drivers/serial.h"
#include "drivers/ticks.h"
#include "fresh_process.h"
#include "frontend/status.h"
#include "line_fixture.h"
#include "protocol/download.h"
#include "run_flx.h"

namespace {

using namespace flxtest;

const std::string opening = "\r\nWAITING FOR MODEM TO RESET...\r\nNow running configuration file...\r\n\r\n";

// A modem that takes command lines: it echoes nothing unless told, and
// answers each CR with `reply` after `reply_delay`, its bytes `gap` apart.
struct command_modem {
    emulated_port& port;
    std::string reply = "\r\nOK\r\n";
    host::nanos reply_delay = 20 * ms;
    host::nanos gap = 0;
    std::string received;
    std::vector<host::nanos> cr_at;  // when each CR had arrived
    std::function<void(const scripted_peer::sent&)> also;

    explicit command_modem(emulated_port& p) : port(p) {
        port.peer.on_received = [this](const scripted_peer::sent& c) {
            received.push_back(static_cast<char>(c.value));
            if (also) also(c);
            if (c.value != '\r') return;
            cr_at.push_back(c.end);
            if (reply.empty()) return;
            std::vector<std::uint8_t> bytes(reply.begin(), reply.end());
            port.peer.inject(c.end + reply_delay, bytes, user_rate, gap);
        };
    }
};

// In a fresh process: a folder holding "nvk.cfg" with `content` (none when
// `present` is false) becomes the current one.
void enter_folder_with(const std::string& content, bool present = true) {
    std::string dir = make_temp_dir();
    if (present) std::ofstream(dir + "/NVK.CFG", std::ios::binary) << content;
    ASSERT_EQ(::chdir(dir.c_str()), 0);
}

void start_port() {
    com_open();
    flow_control = 1;  // as the stages leave it
    status = 20;
}

TEST(ConfigFile, NoFileSendsNothingPrintsNothingTakesNoTime) {
    FLX_FRESH({
        enter_folder_with("", false);
        emulated_port port;
        command_modem modem(port);
        start_port();
        host::nanos start = port.m.clock.now();
        run_config_file();
        EXPECT_LT(port.m.clock.now() - start, 1 * ms);
        EXPECT_EQ(port.m.dos.stdout_bytes(), "");
        EXPECT_EQ(port.m.dos.open_files(), 0);
        port.run_for(100 * ms);
        EXPECT_EQ(modem.received, "");
    });
}

TEST(ConfigFile, CommandLinesSentForEachContent) {
    const std::string long_line(100, 'L');
    const std::string longer_line(200, 'M');
    struct { const char* name; std::string content; std::string sent; } cases[] = {
        {"empty file", "", ""},
        {"Ctrl-Z first", std::string("\x1A" "AT\n"), ""},
        {"three characters and LF", "ATZ\n", "ATZ\r"},
        {"three characters and CR LF", "ATZ\r\n", "ATZ\r"},
        {"last line without its end", "AT1\nATZ", "AT1\rATZ\r"},
        {"empty line", "\nAT\n", "\rAT\r"},
        {"CR inside a line", "A\rT\n", "AT\r"},
        {"NUL inside a line", std::string("A\0T\n", 4), "AT\r"},
        {"NUL first", std::string("\0AT\n", 4), "AT\r"},
        {"Ctrl-Z ends the file mid-line", std::string("AT&F\nAT\x1A" "Z\n"), "AT&F\rAT\r"},
        {"100 characters", long_line + "\n", long_line + "\r"},
        {"200 characters, then a line", longer_line + "\r\nATI\n", longer_line + "\rATI\r"},
        {"79 characters exactly", std::string(79, 'x') + "\n", std::string(79, 'x') + "\r"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FLX_FRESH({
            enter_folder_with(c.content);
            emulated_port port;
            command_modem modem(port);
            start_port();
            run_config_file();
            port.run_for(50 * ms);
            EXPECT_EQ(modem.received, c.sent);
            EXPECT_EQ(port.m.dos.open_files(), 0);
            EXPECT_EQ(status, 20);
        });
    }
}

TEST(ConfigFile, RepliesAreEchoedUnchangedButNotXonXoff) {
    FLX_FRESH({
        enter_folder_with("AT\nATI\n");
        emulated_port port;
        command_modem modem(port);
        modem.reply = "\r\nOK\x13\x11\r\n";
        start_port();
        run_config_file();
        EXPECT_EQ(port.m.dos.stdout_bytes(), opening + "\r\nOK\r\n\r\nOK\r\n");
        EXPECT_EQ(modem.received, "AT\rATI\r");
    });
}

TEST(ConfigFile, FirstLineAfterSeventyTwoTicks) {
    FLX_FRESH({
        enter_folder_with("AT\n");
        emulated_port port;
        command_modem modem(port);
        start_port();
        host::nanos start = port.m.clock.now();
        run_config_file();
        ASSERT_FALSE(port.peer.received().empty());
        host::nanos edge = nth_tick_after(start, 72);
        EXPECT_GE(port.peer.received()[0].start, edge);
        EXPECT_LT(port.peer.received()[0].start, edge + 2 * ms);
    });
}

TEST(ConfigFile, ReplyWindowsCloseAtTheirLastTick) {
    // A silent modem: the next line goes at the 9th tick after the CR. A
    // reply byte: the window runs 18 ticks from it. A byte just after a
    // window has closed is not lost: the next line's window shows it, and so
    // is one taken by the UART at the very tick, which the window's last
    // pass finds waiting: the window is tested before a byte is taken.
    enum class when { before, at_edge, after };
    struct { const char* name; bool after_reply; when at; std::string out; } cases[] = {
        {"silent, byte just before the 9th tick", false, when::before, "A" "B"},
        {"silent, byte at the 9th tick", false, when::at_edge, "A" "B"},
        {"silent, byte just after the 9th tick", false, when::after, "A" "B"},
        {"reply, byte just before the 18th tick", true, when::before, "r" "A" "B" "r"},
        {"reply, byte at the 18th tick", true, when::at_edge, "r" "A" "B" "r"},
        {"reply, byte just after the 18th tick", true, when::after, "r" "A" "B" "r"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FLX_FRESH({
            enter_folder_with("AT1\nAT2\n");
            emulated_port port;
            command_modem modem(port);
            modem.reply = c.after_reply ? "r" : "";
            modem.reply_delay = 1 * ms;
            // After the first line's reply window, in which quiet_ticks is
            // last armed with 9 (silent) or 18 (after the reply byte).
            bool armed = false;
            host::nanos line2_at = 0;
            auto found = at_last_tick(
                port.m, quiet_ticks,
                [&] { return armed && (!c.after_reply || port.m.dos.stdout_bytes().size() > opening.size()); },
                [&](host::nanos edge) {
                    if (c.at == when::before) inject_before(port.peer, edge, {'A'});
                    else if (c.at == when::at_edge) inject_at_edge(port.peer, edge, 'A');
                    else inject_after(port.peer, edge, {'A'});
                    line2_at = edge;
                });
            // The second line's reply.
            modem.also = [&](const scripted_peer::sent& s) {
                if (s.value == '\r' && modem.cr_at.empty()) armed = true;
                if (s.value == '\r' && modem.cr_at.size() == 1) port.peer.inject(s.end + 1 * ms, {'B'}, user_rate);
            };
            start_port();
            run_config_file();
            ASSERT_TRUE(found->seen);
            EXPECT_EQ(found->after_store, c.after_reply ? 18 : 9);
            EXPECT_EQ(port.m.dos.stdout_bytes(), opening + c.out);
            ASSERT_EQ(modem.cr_at.size(), 2u);
            // The second line starts only once the first window is over.
            std::size_t second = 4;  // "AT1\r" then the second line
            ASSERT_GT(port.peer.received().size(), second);
            // A byte in time opens a window of 18 ticks of its own.
            host::nanos expected = c.at == when::before ? nth_tick_after(line2_at - 1, 18) : line2_at;
            EXPECT_GE(port.peer.received()[second].start, expected);
            EXPECT_LT(port.peer.received()[second].start, expected + 2 * ms);
        });
    }
}

TEST(ConfigFile, TimeLimitStopsALineThatCannotGoOut) {
    // The modem pauses the sender with XOFF at the first character and never
    // resumes: what is left of the limit runs out and nothing more is sent.
    // With XON soon after, every line goes, even with ten bytes held back.
    for (bool resume : {false, true}) {
        SCOPED_TRACE(resume ? "XON after 2 s" : "XOFF held");
        FLX_FRESH({
            enter_folder_with("ATDT0123456789\nATI\n");
            emulated_port port;
            command_modem modem(port);
            bool paused = false;
            modem.also = [&](const scripted_peer::sent& s) {
                if (paused) return;
                paused = true;
                port.peer.inject_xoff(s.end, user_rate);
                if (resume) port.peer.inject_xon(s.end + 2000 * ms, user_rate);
            };
            start_port();
            host::nanos start = port.m.clock.now();
            run_config_file();
            port.run_for(100 * ms);
            if (resume) {
                EXPECT_EQ(modem.received, "ATDT0123456789\rATI\r");
            } else {
                EXPECT_LT(modem.received.size(), 14u);
                host::nanos limit = nth_tick_after(start, 252);
                EXPECT_GE(port.m.clock.now() - 100 * ms, limit);
                EXPECT_LT(port.m.clock.now() - 100 * ms, limit + 2 * ms);
            }
            EXPECT_EQ(port.m.dos.open_files(), 0);
        });
    }
}

TEST(ConfigFile, AReplyThatGoesOnIsCutAtTheLineLimit) {
    // The first line is answered; then the limit is armed with 180 ticks.
    // The modem answers the second line by talking on, a byte every 3 ms,
    // never quiet for 18 ticks: the reply is cut at the limit's 180th tick.
    // A byte in the ring just before it is echoed, one just after it is not,
    // nothing more is echoed or sent, and the runner ends at the edge.
    for (bool before : {true, false}) {
        SCOPED_TRACE(before ? "last byte just before the 180th tick" : "last byte just after it");
        FLX_FRESH({
            enter_folder_with("AT1\nAT2\nAT3\n");
            emulated_port port;
            command_modem modem(port);
            modem.reply = "";
            host::nanos stop_at = 0;
            std::function<void()> talk = [&] {
                if (port.m.clock.now() >= stop_at) return;
                port.peer.inject(port.m.clock.now(), {'.'}, user_rate);
                port.m.clock.schedule_in(3 * ms, talk);
            };
            modem.also = [&](const scripted_peer::sent& s) {
                if (s.value != '\r') return;
                if (modem.cr_at.empty()) port.peer.inject(s.end + 2 * ms, {'\r', '\n', 'O', 'K', '\r', '\n'}, user_rate);
                if (modem.cr_at.size() == 1) {
                    stop_at = s.end + tick(400) - tick(0);  // in case the reply is never cut
                    port.m.clock.schedule(s.end + 2 * ms, talk);
                }
            };
            auto found = at_last_tick(port.m, timeout_ticks, [&] { return modem.cr_at.size() == 2; },
                                      [&](host::nanos edge) {
                                          stop_at = edge - 5 * ms;
                                          if (before) inject_before(port.peer, edge, {'X'});
                                          else inject_after(port.peer, edge, {'X'});
                                          port.peer.inject(edge + 1 * ms, std::vector<std::uint8_t>(300, '+'), user_rate);
                                      });
            start_port();
            run_config_file();
            ASSERT_TRUE(found->seen);
            EXPECT_EQ(found->after_store, 180) << "the limit armed when the first line was done";
            host::nanos ended = port.m.clock.now();
            EXPECT_GE(ended, found->edge);
            EXPECT_LT(ended, found->edge + 2 * ms);
            port.run_for(100 * ms);
            EXPECT_EQ(modem.received, "AT1\rAT2\r");
            std::string out = port.m.dos.stdout_bytes();
            std::string head = opening + "\r\nOK\r\n";
            ASSERT_EQ(out.substr(0, head.size()), head);
            std::string rest = out.substr(head.size());
            EXPECT_GT(rest.size(), 2000u) << "the reply was echoed while it ran";
            EXPECT_EQ(rest.find('+'), std::string::npos);
            EXPECT_EQ(rest.back(), before ? 'X' : '.');
            EXPECT_EQ(port.m.dos.open_files(), 0);
            EXPECT_EQ(status, 20);
        });
    }
}

TEST(ConfigFile, ARunOfCrsEndsAtTheLinesLimit) {
    // CRs give no characters, so a run of them is a line that never ends:
    // it may take no longer than the line's limit, 252 ticks from the start
    // for the first line (the reset wait's 72 with it), 180 from the last
    // reply for a later one. A slow disk (DOS calls of 10 ms each) makes a
    // megabyte of CRs take 82 s to read through. What was read of the line
    // goes out, its CR never does, and the runner ends at the limit's edge,
    // within the block read under way and the file's close.
    const std::string crs(1 << 20, '\r');
    struct { const char* name; std::string content; std::size_t replies; int armed; std::string sent; } cases[] = {
        {"first line", "AT&F" + crs, 0, 252, "AT&F"},
        {"a later line", "AT1\nAT2" + crs, 1, 180, "AT1\rAT2"},
        {"CRs only", crs + "ATZ\n", 0, 252, ""},
    };
    constexpr host::nanos dos_call = 10 * ms;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FLX_FRESH({
            enter_folder_with(c.content);
            emulated_port port;
            host::cost_model slow_disk = host::cost_model::standard();
            slow_disk.dos_call = dos_call;
            port.m.costs = slow_disk;
            command_modem modem(port);
            auto found = at_last_tick(port.m, timeout_ticks, [&] { return modem.cr_at.size() == c.replies; },
                                      [](host::nanos) {});
            start_port();
            run_config_file();
            ASSERT_TRUE(found->seen);
            EXPECT_EQ(found->after_store, c.armed);
            host::nanos ended = port.m.clock.now();
            EXPECT_GE(ended, found->edge);
            EXPECT_LT(ended, found->edge + 2 * dos_call + 2 * ms);
            port.run_for(100 * ms);
            EXPECT_EQ(modem.received, c.sent);
            EXPECT_EQ(port.m.dos.open_files(), 0);
            EXPECT_EQ(status, 20);
        });
    }
}

TEST(ConfigFile, ALongReplyWithinTheLimitIsEchoedWhole) {
    // Hundreds of bytes, back to back or 15 ms apart (about 140 ticks in
    // all): shorter than the limit, so every byte is shown.
    struct { const char* name; int bytes; host::nanos gap; } cases[] = {
        {"800 bytes back to back", 800, 0},
        {"500 bytes 15 ms apart", 500, 15 * ms},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FLX_FRESH({
            enter_folder_with("AT\nATI\n");
            emulated_port port;
            command_modem modem(port);
            std::string reply;
            for (int i = 0; i < c.bytes; ++i) reply += static_cast<char>('a' + i % 26);
            modem.reply = reply;
            modem.gap = c.gap;
            start_port();
            run_config_file();
            EXPECT_EQ(port.m.dos.stdout_bytes(), opening + reply + reply);
            EXPECT_EQ(modem.received, "AT\rATI\r");
        });
    }
}

}  // namespace
