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
    // window has closed is not lost: the next line's window shows it.
    struct { const char* name; bool after_reply; bool before; std::string out; } cases[] = {
        {"silent, byte just before the 9th tick", false, true, "A" "B"},
        {"silent, byte just after the 9th tick", false, false, "A" "B"},
        {"reply, byte just before the 18th tick", true, true, "r" "A" "B" "r"},
        {"reply, byte just after the 18th tick", true, false, "r" "A" "B" "r"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FLX_FRESH({
            enter_folder_with("AT1\nAT2\n");
            emulated_port port;
            command_modem modem(port);
            modem.reply = c.after_reply ? "r" : "";
            modem.reply_delay = 1 * ms;
            start_port();
            // After the first line's reply window, in which quiet_ticks is
            // last armed with 9 (silent) or 18 (after the reply byte).
            bool armed = false;
            modem.also = [&](const scripted_peer::sent& s) {
                if (s.value == '\r' && modem.cr_at.empty()) armed = true;
            };
            host::nanos line2_at = 0;
            at_last_tick(port.m, quiet_ticks,
                         [&] { return armed && (!c.after_reply || port.m.dos.stdout_bytes().size() > opening.size()); },
                         [&](host::nanos edge) {
                             if (c.before) inject_before(port.peer, edge, {'A'});
                             else inject_after(port.peer, edge, {'A'});
                             line2_at = edge;
                         });
            // The second line's reply.
            modem.also = [&](const scripted_peer::sent& s) {
                if (s.value == '\r' && modem.cr_at.empty()) armed = true;
                if (s.value == '\r' && modem.cr_at.size() == 1) port.peer.inject(s.end + 1 * ms, {'B'}, user_rate);
            };
            run_config_file();
            EXPECT_EQ(port.m.dos.stdout_bytes(), opening + c.out);
            ASSERT_EQ(modem.cr_at.size(), 2u);
            // The second line starts only once the first window is over.
            std::size_t second = 4;  // "AT1\r" then the second line
            ASSERT_GT(port.peer.received().size(), second);
            // A byte in time opens a window of 18 ticks of its own.
            host::nanos expected = c.before ? nth_tick_after(line2_at - 1, 18) : line2_at;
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

TEST(ConfigFile, ATalkativeModemKeepsTheWindowOpen) {
    // Reply bytes 10 ticks apart for longer than the 180-tick limit.
    FLX_FRESH({
        enter_folder_with("AT\n");
        emulated_port port;
        command_modem modem(port);
        modem.reply = std::string(30, '.');
        modem.gap = 10 * (tick(2) - tick(1));
        start_port();
        run_config_file();
        EXPECT_EQ(port.m.dos.stdout_bytes(), opening + std::string(30, '.'));
    });
}

}  // namespace
