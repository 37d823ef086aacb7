// flx on RFC 2217 lines: whole downloads through two independent servers
// (ser2net, pyserial's port manager) in front of the pseudo-terminal that
// the simulated modem holds, the device end seeing every bit rate of both
// handshakes in order; servers that refuse or say nothing, refused before
// the program starts; the telnet stream cut into 1-byte writes, a banner
// before the negotiation and a connection dropped in the middle; and, on a
// socket pair, streams of 0xFF both ways and a rate change that waits for
// the character before it.
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "linux_io/rfc2217_line.h"
#include "linux_io/telnet.h"
#include "linux_io/wire_trace.h"
#include "modem_peer_process.h"
#include "modem_report.h"
#include "pc/clock.h"
#include "pc/pic.h"
#include "pc/uart.h"
#include "rfc2217_script_server.h"
#include "rfc2217_servers.h"
#include "run_flx.h"
#include "tcp_relay.h"

namespace {

using flxtest::read_file;

using flxtest::flx_run;
using flxtest::modem_peer;
using flxtest::rfc2217_server;
namespace tn = host::telnet;
using tn::bytes;
constexpr std::uint8_t IAC = tn::IAC;

// The bit rates of the SET-BAUDRATE commands in a trace, in order.
std::string rates_sent(const std::string& trace) {
    std::string rates;
    const std::string mark = "telnet sent SET-BAUDRATE ";
    for (std::size_t at = trace.find(mark); at != std::string::npos; at = trace.find(mark, at + 1)) {
        std::size_t from = at + mark.size();
        rates += (rates.empty() ? "" : " ") + trace.substr(from, trace.find('\n', from) - from);
    }
    return rates;
}

class ThroughAServer : public testing::TestWithParam<const char*> {};

// A whole download at 115200 bps (about 40 s): the flash ends up holding
// the image, the pseudo-terminal behind the server was set to each rate of
// both handshakes in order, and the trace shows the telnet side.
TEST_P(ThroughAServer, AWholeDownloadFollowsEveryRateChange) {
    std::string kind = GetParam();
    if (std::string why = rfc2217_server::missing(kind); !why.empty()) GTEST_SKIP() << why;
    modem_peer peer("pty");
    rfc2217_server server(kind, peer.line());
    ASSERT_EQ(server.trouble(), "");
    std::string trace = flxtest::make_temp_dir() + "/trace.txt";
    flx_run r = flxtest::run_flx({"/p", "/q", "/b=115200"}, "", flxtest::flx_binary(), "",
                                 {{"FLX_COM2", server.url()}, {"FLX_TRACE", trace}, {"FLX_WALL_LIMIT", "150"}});
    auto modem = peer.finish();
    flxtest::expect_whole_download(r, modem);
    EXPECT_NE(r.err.find("COM2: " + server.url()), std::string::npos) << r.err;
    std::string t = read_file(trace);
    EXPECT_EQ(rates_sent(t), "9600 115200 19200 9600 115200 19200 9600 115200");
    EXPECT_NE(t.find("telnet got DO COM-PORT-OPTION"), std::string::npos);
    EXPECT_NE(t.find("telnet got SET-BAUDRATE 19200 (after "), std::string::npos);
    EXPECT_EQ(r.err.find("did not take"), std::string::npos) << r.err;
}

INSTANTIATE_TEST_SUITE_P(Rfc2217, ThroughAServer, testing::Values("ser2net", "pyserial"),
                         [](const testing::TestParamInfo<const char*>& i) { return std::string(i.param); });

// A server in the test that sends `reply` as soon as flx connects and then
// only reads.
class scripted_server {
public:
    explicit scripted_server(bytes reply) : reply_(std::move(reply)) {
        listener_ = flxtest::listen_on_loopback(port_);
        thread_ = std::thread([this] {
            int c = -1;
            while (!stop_ && c < 0) {
                pollfd p{listener_, POLLIN, 0};
                if (::poll(&p, 1, 50) > 0) c = ::accept(listener_, nullptr, nullptr);
            }
            if (c < 0) return;
            if (!reply_.empty()) (void)!::write(c, reply_.data(), reply_.size());
            while (!stop_) {
                pollfd p{c, POLLIN, 0};
                std::uint8_t buf[256];
                if (::poll(&p, 1, 50) > 0 && ::read(c, buf, sizeof buf) <= 0) break;
            }
            ::close(c);
        });
    }
    ~scripted_server() {
        stop_ = true;
        thread_.join();
        ::close(listener_);
    }
    std::string url() const { return "rfc2217://127.0.0.1:" + std::to_string(port_); }

private:
    bytes reply_;
    int listener_ = -1;
    int port_ = 0;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

bytes answers(std::uint8_t com_port, std::uint8_t do_binary, std::uint8_t will_binary) {
    return {IAC, com_port, 44, IAC, do_binary, 0, IAC, will_binary, 0, IAC, tn::DO, 3, IAC, tn::WILL, 3};
}

TEST(Rfc2217, AServerThatWillNotDoTheOptionsOrSaysNothingIsRefusedBeforeTheStart) {
    struct refused_case {
        const char* name;
        bytes reply;
        std::string says;
    };
    std::string banner = "login: ";
    const refused_case cases[] = {
        {"no COM-PORT-OPTION", answers(tn::DONT, tn::DO, tn::WILL),
         "the server answered WILL COM-PORT-OPTION with DONT COM-PORT-OPTION: it does not offer RFC 2217"},
        {"no BINARY from flx", answers(tn::DO, tn::DONT, tn::WILL),
         "the server answered WILL BINARY with DONT BINARY: without binary mode a CR goes out as CR NUL"},
        {"no BINARY from the server", answers(tn::DO, tn::DO, tn::WONT),
         "the server answered DO BINARY with WONT BINARY"},
        // A raw TCP port: no telnet at all, within about 3 s.
        {"silent", {}, "no telnet answer within 3.0 s: is it an RFC 2217 server? A raw TCP port passes the "
                       "negotiation bytes to the device"},
        {"a raw port with a prompt", bytes(banner.begin(), banner.end()), "; it sent \"login: \""},
    };
    for (const refused_case& c : cases) {
        SCOPED_TRACE(c.name);
        scripted_server server(c.reply);
        flx_run r = flxtest::run_flx({"/p", "/q"}, "", flxtest::flx_binary(), "", {{"FLX_COM2", server.url()}});
        EXPECT_EQ(r.exit_code, 250);
        EXPECT_EQ(r.report.fields["ending"], "refused");
        EXPECT_EQ(r.out, "") << "the program did not start";
        EXPECT_NE(r.err.find("FLX_COM2=" + server.url() + ": "), std::string::npos) << r.err;
        EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
    }
    // The same through --port, which takes every line value.
    scripted_server server(answers(tn::DONT, tn::DO, tn::WILL));
    flx_run r = flxtest::run_flx({"--port", server.url(), "/p", "/q"}, "", flxtest::flx_binary(), "", {});
    EXPECT_EQ(r.exit_code, 250);
    EXPECT_NE(r.err.find("--port=" + server.url() + ": the server answered WILL COM-PORT-OPTION with DONT"),
              std::string::npos)
        << r.err;
}

// Servers that misbehave (tests/support/rfc2217_script_server), with the
// simulated modem behind them over TCP (no bit rate travels there, so a
// server's rate troubles leave the run as it is): the loader stage, which
// ends at the modem's verdict 25 in about 3 s, or with flx_small a whole
// download and nvk.cfg. Each row: the exit code, the words said once on
// standard error, those in the trace, and where it matters what flx sent.
using flxtest::heard;
using flxtest::rfc2217_script;

bytes com_port(bytes payload) { return tn::subnegotiation(tn::COM_PORT_OPTION, payload); }
bytes joined(std::initializer_list<bytes> parts) {
    bytes out;
    for (const bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}
bool is_com_port_command(const heard& h) {
    return h.what == heard::kind::subnegotiation && h.option == tn::COM_PORT_OPTION;
}
bool is_option(const heard& h, std::uint8_t verb, std::uint8_t option) {
    return h.what == heard::kind::option && h.verb == verb && h.option == option;
}
std::size_t count_of(const std::string& text, const std::string& words) {
    std::size_t n = 0;
    for (std::size_t at = text.find(words); at != std::string::npos; at = text.find(words, at + 1)) ++n;
    return n;
}

struct misbehaving_case {
    const char* name;
    rfc2217_script script;
    int exit_code;
    std::vector<std::string> said;    // each exactly once on standard error
    std::vector<std::string> traced;  // in the trace
    std::vector<std::string> unsaid;  // nowhere on standard error
    void (*wire)(const std::vector<heard>&) = nullptr;  // what flx sent, where it matters
    std::string nvk_cfg;  // a whole download with flx_small, then this nvk.cfg
};
void PrintTo(const misbehaving_case& c, std::ostream* os) { *os << c.name; }

class AMisbehavingServer : public testing::TestWithParam<misbehaving_case> {};

TEST_P(AMisbehavingServer, EndsAsItShouldAndSaysWhatHappened) {
    const misbehaving_case& c = GetParam();
    bool whole = !c.nvk_cfg.empty();
    modem_peer peer(whole ? "modem-tcp-small" : "tcp",
                    whole ? std::vector<std::string>{} : std::vector<std::string>{"--fault", "bad-crc", "--set", "fault_in=loader"});
    flxtest::rfc2217_script_server server(c.script, std::stoi(peer.line().substr(peer.line().rfind(':') + 1)));
    std::string dir = flxtest::make_temp_dir();
    if (whole) std::ofstream(dir + "/nvk.cfg") << c.nvk_cfg;
    std::string trace = dir + "/trace.txt";
    flx_run r = flxtest::run_flx({"/p", "/q", "/b=115200"}, "", whole ? std::string(FLX_SMALL_PATH) : flxtest::flx_binary(),
                                 dir, {{"FLX_COM2", server.url()}, {"FLX_TRACE", trace}, {"FLX_WALL_LIMIT", "60"}});
    peer.finish();
    EXPECT_EQ(r.exit_code, c.exit_code) << r.err;
    for (const std::string& w : c.said) EXPECT_EQ(count_of(r.err, w), 1u) << w << "\n" << r.err;
    for (const std::string& w : c.unsaid) EXPECT_EQ(r.err.find(w), std::string::npos) << w << "\n" << r.err;
    std::string t = read_file(trace);
    for (const std::string& w : c.traced) EXPECT_NE(t.find(w), std::string::npos) << w;
    if (c.wire) c.wire(server.timeline());
}

rfc2217_script with(auto change) {
    rfc2217_script s;
    change(s);
    return s;
}
rfc2217_script::cue at_data(long after, bytes send, int delay_ms = 0) {
    rfc2217_script::cue c;
    c.after_data = after;
    c.send = std::move(send);
    c.delay_ms = delay_ms;
    return c;
}
const bytes suspend = com_port({108}), resume = com_port({109});
const bytes will_echo = tn::command(tn::WILL, tn::ECHO);

// Rows leave out the members they do not need.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
INSTANTIATE_TEST_SUITE_P(
    Rfc2217, AMisbehavingServer,
    testing::Values(
        // Option 99's SET-BAUDRATE and FLOWCONTROL-SUSPEND, TERMINAL-TYPE
        // SEND: not COM-PORT-OPTION's, so none is taken; the probe goes out.
        misbehaving_case{"ForeignSubnegotiationsInTheNegotiation",
                         with([](rfc2217_script& s) {
                             s.after_negotiation = joined({tn::subnegotiation(99, {0x65, 0x00, 0x00, 0x4B, 0x00}),
                                                           tn::subnegotiation(99, {0x6C}), tn::subnegotiation(24, {1})});
                         }),
                         25, {}, {"telnet got a subnegotiation of option 99, ignored: 65 00 00 4B 00",
                                  "telnet got a subnegotiation of option 99, ignored: 6C",
                                  "telnet got a subnegotiation of option 24, ignored: 01"},
                         {"did not take", "FLOWCONTROL"}},
        // DONT COM-PORT-OPTION at flx's first data byte: flx says WONT and
        // sends no COM-PORT-OPTION command after it; the run goes on.
        misbehaving_case{"ComPortOptionDroppedInTheMiddle",
                         with([](rfc2217_script& s) { s.cues = {at_data(1, tn::command(tn::DONT, tn::COM_PORT_OPTION))}; }),
                         25, {"stopped COM-PORT-OPTION (DONT COM-PORT-OPTION): the bit rate no longer follows the program; "
                              "its port stays at 115200 bps, the last rate it took"},
                         {"telnet not sent, COM-PORT-OPTION is not in effect: SET-BAUDRATE 19200"}, {},
                         [](const std::vector<heard>& t) {
                             std::size_t wont = find_heard(t, [](const heard& h) { return is_option(h, tn::WONT, 44); });
                             ASSERT_LT(wont, t.size());
                             EXPECT_EQ(find_heard(t, is_com_port_command, wont), t.size());
                         }},
        // A suspension of 1 s from flx's first data byte; flx's DONT to the
        // WILL ECHO sent with it marks where flx read it: from there to the
        // RESUME neither data nor a command comes, and what was held follows.
        misbehaving_case{"ASuspensionHoldsDataAndCommands",
                         with([](rfc2217_script& s) {
                             s.cues = {at_data(1, joined({suspend, will_echo})), at_data(1, resume, 1000)};
                         }),
                         25, {}, {"telnet got FLOWCONTROL-SUSPEND: data and commands held"}, {"FLOWCONTROL"},
                         [](const std::vector<heard>& t) {
                             auto cued = [](const bytes& b) { return [b](const heard& h) { return h.what == heard::kind::cued && h.bytes == b; }; };
                             std::size_t from = find_heard(t, [](const heard& h) { return is_option(h, tn::DONT, tn::ECHO); },
                                                           find_heard(t, cued(joined({suspend, will_echo}))));
                             std::size_t until = find_heard(t, cued(resume));
                             ASSERT_LT(from, until);
                             ASSERT_LT(until, t.size());
                             for (std::size_t i = from + 1; i < until; ++i)
                                 EXPECT_TRUE(t[i].what == heard::kind::option) << "held: entry " << i;
                             EXPECT_LT(find_heard(t, is_com_port_command, until), t.size()) << "the held commands follow";
                         }},
        // Suspended from the start and never resumed: the probe never goes
        // out, the run ends as without a modem, and the suspension is said.
        misbehaving_case{"ASuspensionInForceAtTheEnd",
                         with([](rfc2217_script& s) { s.after_negotiation = suspend; }),
                         15, {"still held flx with FLOWCONTROL-SUSPEND (from "}, {"telnet got FLOWCONTROL-SUSPEND"}, {},
                         [](const std::vector<heard>& t) {
                             EXPECT_EQ(find_heard(t, [](const heard& h) { return h.what == heard::kind::data; }), t.size());
                         }},
        // WILL ECHO at the start and again later: a new request each time,
        // refused each time.
        misbehaving_case{"ARefusedOptionAskedAgainIsRefusedAgain",
                         with([](rfc2217_script& s) {
                             s.after_negotiation = will_echo;
                             s.cues = {at_data(1, will_echo)};
                         }),
                         25, {}, {}, {},
                         [](const std::vector<heard>& t) {
                             std::size_t first = find_heard(t, [](const heard& h) { return is_option(h, tn::DONT, tn::ECHO); });
                             ASSERT_LT(first, t.size());
                             EXPECT_LT(find_heard(t, [](const heard& h) { return is_option(h, tn::DONT, tn::ECHO); }, first + 1),
                                       t.size());
                         }},
        misbehaving_case{"SuppressGoAheadNeverAnswered", with([](rfc2217_script& s) { s.answer_sga = false; }), 25, {},
                         {"telnet goes on without an answer to WILL SUPPRESS-GO-AHEAD",
                          "telnet goes on without an answer to DO SUPPRESS-GO-AHEAD"},
                         {}},
        // A SIGNATURE of 300 bytes with no IAC SE: ended at the bound, the
        // rest read as data.
        misbehaving_case{"ASubnegotiationLongerThanTheBound",
                         with([](rfc2217_script& s) {
                             bytes b{IAC, tn::SB, 44, 100};
                             b.insert(b.end(), 300, 'x');
                             s.cues = {at_data(1, b)};
                         }),
                         25, {"sent a subnegotiation of COM-PORT-OPTION longer than 256 bytes without its end (IAC SE)"},
                         {"telnet got a subnegotiation of COM-PORT-OPTION cut at 256 bytes, dropped: 64 78 78"}, {}},
        // A SET-BAUDRATE answer begun at flx's first data byte and never
        // ended, the server silent from then on: the modem's answers
        // disappear into it, the run ends as without a modem, and the
        // unfinished subnegotiation is said.
        misbehaving_case{"ASubnegotiationNotEndedWhenTheRunEnds",
                         with([](rfc2217_script& s) {
                             s.cues = {at_data(1, {IAC, tn::SB, 44, 101, 0x00})};
                             s.cues[0].mute = true;
                         }),
                         15,
                         {"began a subnegotiation of COM-PORT-OPTION that had not ended when the run ended ("}, {}, {}},
        misbehaving_case{"NoSetBaudrateAnswerAtAll",
                         with([](rfc2217_script& s) { s.unanswered = {1}; }), 25,
                         {"never answered SET-BAUDRATE: whether its port took the program's bit rates is not known"},
                         {"telnet no answer to SET-BAUDRATE 00 01 C2 00"}, {}},
        // Every rate answered with 9600: said once, every one in the trace.
        misbehaving_case{"RatesNotTakenAreToldOnce",
                         with([](rfc2217_script& s) { s.fixed_rate = 9600; }), 25,
                         {"did not take 115200 bps: its port runs at 9600 bps"},
                         {"the server did not take 19200 bps"}, {"did not take 19200"}},
        misbehaving_case{"SetControlNeverAnswered",
                         with([](rfc2217_script& s) { s.unanswered = {5}; }), 25, {},
                         {"telnet no answer to SET-CONTROL 01 when the run ended (sent "}, {"SET-CONTROL"}},
        // The connection closed as the first line of nvk.cfg has gone out:
        // the download stands (exit 0), the lines after it went nowhere.
        misbehaving_case{"NvkCfgLinesAfterTheLoss",
                         with([](rfc2217_script& s) {
                             rfc2217_script::cue c;
                             c.data = {'A', 'T', 'Z', '\r'};
                             c.close = true;
                             s.cues = {c};
                         }),
                         0, {"2 lines of nvk.cfg were not sent (from \"AT&F E1\" on): the line to rfc2217://127.0.0.1:"},
                         {"2 lines of nvk.cfg were not sent"}, {}, nullptr, "ATZ\r\nAT&F E1\r\nATI3\r\n"}),
    [](const testing::TestParamInfo<misbehaving_case>& i) { return std::string(i.param.name); });

// The loader stage (about 3 s, the modem damages a cell so that it ends
// at its verdict 25) through ser2net behind a relay of the test.
struct relayed_run {
    flx_run r;
    std::map<std::string, std::string> modem;
    std::string trace;
};
relayed_run loader_stage_through_relay(const flxtest::relay_settings& s,
                                       const std::vector<std::string>& peer_options = {"--fault", "bad-crc", "--set",
                                                                                       "fault_in=loader"}) {
    relayed_run out;
    modem_peer peer("pty", peer_options);
    rfc2217_server server("ser2net", peer.line());
    EXPECT_EQ(server.trouble(), "");
    flxtest::tcp_relay relay(server.port(), s);
    std::string trace = flxtest::make_temp_dir() + "/trace.txt";
    out.r = flxtest::run_flx({"/p", "/q", "/b=115200"}, "", flxtest::flx_binary(), "",
                             {{"FLX_COM2", "rfc2217://127.0.0.1:" + std::to_string(relay.port())},
                              {"FLX_TRACE", trace}});
    out.modem = peer.finish();
    out.trace = read_file(trace);
    return out;
}

TEST(Rfc2217, TelnetCommandsCutIntoOneByteWritesAndABannerBeforeTheNegotiation) {
    if (std::string why = rfc2217_server::missing("ser2net"); !why.empty()) GTEST_SKIP() << why;
    struct relay_case {
        const char* name;
        flxtest::relay_settings s;
    };
    relay_case cases[] = {{"1-byte writes", {}}, {"banner", {}}};
    cases[0].s.one_byte_writes = true;
    cases[1].s.banner = "\r\nWelcome to the rack\r\n";
    for (const relay_case& c : cases) {
        SCOPED_TRACE(c.name);
        relayed_run run = loader_stage_through_relay(c.s);
        EXPECT_EQ(run.r.exit_code, 25) << run.r.err;
        EXPECT_EQ(run.modem["modem_handshake_1"], "rate 0 sync C3 entry 02 3C 5A accepted");
        EXPECT_EQ(run.modem["modem_loader"].rfind("bytes 6187 records 297 verdict 25 image differs", 0), 0u)
            << run.modem["modem_loader"];
        EXPECT_NE(run.modem["peer_rates"].find("115200 19200 9600 115200"), std::string::npos) << run.modem["peer_rates"];
        EXPECT_EQ(rates_sent(run.trace).rfind("9600 115200 19200 9600 115200", 0), 0u) << rates_sent(run.trace);
        bool banner = !c.s.banner.empty();
        EXPECT_EQ(run.r.err.find("sent this before the negotiation; it is dropped: \"\\r\\nWelcome to the rack\\r\\n\"") !=
                      std::string::npos,
                  banner)
            << run.r.err;
    }
}

TEST(Rfc2217, AConnectionDroppedInTheMiddleIsALostLine) {
    if (std::string why = rfc2217_server::missing("ser2net"); !why.empty()) GTEST_SKIP() << why;
    flxtest::relay_settings s;
    s.close_after = 3000;
    relayed_run run = loader_stage_through_relay(s, {});
    EXPECT_EQ(run.r.exit_code, 13) << run.r.err;
    EXPECT_EQ(run.r.report.fields["ending"], "program");
    EXPECT_NE(run.r.err.find("flx: COM2: the line to rfc2217://127.0.0.1:"), std::string::npos) << run.r.err;
    // Closed, or reset when the relay closed with bytes of flx's unread.
    bool closed = run.r.err.find(" was lost (the far end closed the connection); it is silent") != std::string::npos;
    bool reset = run.r.err.find(" was lost (Connection reset by peer); it is silent") != std::string::npos;
    EXPECT_TRUE(closed || reset) << run.r.err;
}

// On a socket pair, with the test as the server: a UART and its line.
struct pair_bench {
    host::clock clock;
    host::pic pic;
    host::uart u{clock, pic, 3};
    int far = -1;
    std::unique_ptr<host::rfc2217_line> line;
    std::vector<host::wire_char> got;
    bytes from_line;

    explicit pair_bench(host::wire_trace* trace = nullptr) {
        int fds[2];
        EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0, fds), 0);
        far = fds[1];
        set_divisor(1);
        u.write(host::uart::LCR, 0x03);
        // The server's answers, before flx asks: they are taken all the same.
        bytes reply = answers(tn::DO, tn::DO, tn::WILL);
        EXPECT_EQ(::write(far, reply.data(), reply.size()), static_cast<ssize_t>(reply.size()));
        std::string error;
        line = host::rfc2217_line::open(clock, u, "COM2", "rfc2217://pair", fds[0], trace, error);
        EXPECT_TRUE(line) << error;
        line->set_receiver([this](const host::wire_char& c) { got.push_back(c); });
        host::watch(clock, *line);
        clock.set_pacing(host::pacing::real);
        drain();
        from_line.clear();
    }
    ~pair_bench() { ::close(far); }
    void set_divisor(std::uint8_t d) {
        u.write(host::uart::LCR, 0x83);
        u.write(host::uart::DLL, d);
        u.write(host::uart::DLM, 0);
        u.write(host::uart::LCR, 0x03);
    }
    void write_far(const bytes& b) { EXPECT_EQ(::write(far, b.data(), b.size()), static_cast<ssize_t>(b.size())); }
    void drain() {
        std::uint8_t buf[65536];
        ssize_t n;
        while ((n = ::read(far, buf, sizeof buf)) > 0) from_line.insert(from_line.end(), buf, buf + n);
    }
    // Runs `ns` of virtual time (real pacing: as much wall time, or more
    // when the process is held back), capped at 10 s more of wall time.
    void run_for(host::nanos ns) {
        host::nanos until = clock.now() + ns;
        host::nanos cap = host::clock::wall_now() + ns + 10'000'000'000;
        while (clock.now() < until && host::clock::wall_now() < cap) {
            clock.schedule_in(1'000'000, [] {});  // something to wait for
            clock.run_next();
        }
        drain();
    }
};

TEST(Rfc2217, StreamsOf0xFFArriveWholeBothWaysAndTheModemStateFeedsMsr) {
    pair_bench b;
    ASSERT_TRUE(b.line);
    // From the UART: each 0xFF doubled on the wire.
    for (int i = 0; i < 300; ++i) b.line->send({b.clock.now(), 115200, 0xFF, 0x03});
    for (int i = 0; i < 40 && b.from_line.size() < 600; ++i) b.run_for(5'000'000);  // what waited for room too
    EXPECT_EQ(b.from_line.size(), 600u);
    EXPECT_EQ(b.from_line, bytes(600, 0xFF));
    // To the UART: 300 doubled 0xFF in odd pieces, a NOTIFY-MODEMSTATE of
    // 0xB0 (DCD, DSR, CTS) with a doubled IAC before it cut across writes.
    bytes in;
    for (int i = 0; i < 150; ++i) in.insert(in.end(), {IAC, IAC});
    bytes notify = tn::subnegotiation(44, {107, 0xB0});
    in.insert(in.end(), notify.begin(), notify.end());
    for (int i = 0; i < 150; ++i) in.insert(in.end(), {IAC, IAC});
    for (std::size_t at = 0; at < in.size();) {
        std::size_t n = std::min<std::size_t>(in.size() - at, 7);
        ASSERT_EQ(::write(b.far, in.data() + at, n), static_cast<ssize_t>(n));
        at += n;
        b.run_for(2'000'000);
    }
    // The line reads the socket as the wall clock lets it: on a loaded
    // machine the last pieces may come later than 50 ms.
    for (int i = 0; i < 400 && b.got.size() < 300; ++i) b.run_for(5'000'000);
    ASSERT_EQ(b.got.size(), 300u);
    for (const host::wire_char& c : b.got) EXPECT_EQ(c.value, 0xFF);
    EXPECT_EQ(b.u.read(host::uart::MSR) & 0xF0, 0xB0);
}

// The end of a stream: the UART reads its transmitter empty once the line
// could have sent the last character; from a server that tells its line
// state, only once it said its shift register was empty after that.
TEST(Rfc2217, TheTransmitterReadsEmptyOnlyOnceAServerThatTellsItsLineStateSaysSo) {
    pair_bench b;
    ASSERT_TRUE(b.line);
    auto sent_all_after = [&](host::nanos ns) {
        b.run_for(ns);
        return b.line->could_have_sent_all();
    };
    b.line->send({b.clock.now(), 115200, 0x41, 0x03});
    b.line->flush_backlog();
    EXPECT_TRUE(sent_all_after(2'000'000)) << "a server that tells nothing: the frame's end and TCP";
    b.write_far(tn::subnegotiation(44, {106, 0x00}));  // its line state, no shift register empty
    b.run_for(2'000'000);
    b.line->send({b.clock.now(), 115200, 0x42, 0x03});
    b.line->flush_backlog();
    EXPECT_FALSE(sent_all_after(2'000'000)) << "the server has not said its shift register is empty";
    b.write_far(tn::subnegotiation(44, {106, 0x60}));  // holding and shift registers empty
    EXPECT_TRUE(sent_all_after(2'000'000));
}

// A new divisor goes out as SET-BAUDRATE only once the character before it
// has ended on the emulated wire; the character after it waits behind it.
// A rate the server did not take is said on standard error.
TEST(Rfc2217, ARateChangeWaitsForTheCharacterBeforeItAndARateNotTakenIsSaid) {
    pair_bench b;
    ASSERT_TRUE(b.line);
    host::nanos start = b.clock.now();
    b.line->send({start, 9600, 0x41, 0x03});  // about 1 ms on the wire
    b.line->settings_changed(19200, 0x03, b.u.modem_control());
    b.line->send({start + 100, 19200, 0x42, 0x03});
    b.line->flush_backlog();
    b.drain();
    EXPECT_EQ(b.from_line, bytes{0x41}) << "the rate change and the byte after it wait";
    b.run_for(5'000'000);
    bytes baud = tn::subnegotiation(44, {1, 0x00, 0x00, 0x4B, 0x00});
    bytes expected{0x41};
    expected.insert(expected.end(), baud.begin(), baud.end());
    expected.push_back(0x42);
    EXPECT_EQ(b.from_line, expected);

    // The answers come in the order of the requests: 115200 (at the
    // connect) taken, then 9600 in place of 19200.
    testing::internal::CaptureStderr();
    bytes answer = tn::subnegotiation(44, {101, 0x00, 0x01, 0xC2, 0x00});
    bytes second = tn::subnegotiation(44, {101, 0x00, 0x00, 0x25, 0x80});
    answer.insert(answer.end(), second.begin(), second.end());
    ASSERT_EQ(::write(b.far, answer.data(), answer.size()), static_cast<ssize_t>(answer.size()));
    b.run_for(20'000'000);
    std::string said = testing::internal::GetCapturedStderr();
    EXPECT_EQ(said, "flx: COM2: rfc2217://pair did not take 19200 bps: its port runs at 9600 bps\n");
    EXPECT_EQ(b.line->server_rate(), 9600u);
}

// Servers differ in what they answer: a longer SET-BAUDRATE answer, a
// SET-CONTROL answered with another value or not at all are noted in the
// trace and go on; FLOWCONTROL-SUSPEND holds what the UART sends and every
// command (a rate, DTR, the answer to the server's SIGNATURE request) until
// FLOWCONTROL-RESUME, in order.
TEST(Rfc2217, AnswersThatDifferAreNotedAndASuspendHoldsTheData) {
    std::string path = flxtest::make_temp_dir() + "/trace.txt";
    std::string why;
    auto trace = host::wire_trace::create(path, why);
    ASSERT_TRUE(trace) << why;
    testing::internal::CaptureStderr();
    {
        pair_bench b(trace.get());
        ASSERT_TRUE(b.line);
        bytes in = tn::subnegotiation(44, {101, 0x00, 0x01, 0xC2, 0x00, 0x00, 0x00});  // 115200 and 2 bytes more
        bytes control = tn::subnegotiation(44, {105, 0x00});                           // for "no flow control"
        bytes suspend = tn::subnegotiation(44, {108});
        in.insert(in.end(), control.begin(), control.end());
        in.insert(in.end(), suspend.begin(), suspend.end());
        b.write_far(in);
        b.run_for(20'000'000);
        EXPECT_TRUE(b.line->suspended());
        for (std::uint8_t v : {0x31, 0x32, 0x33}) b.line->send({b.clock.now(), 115200, v, 0x03});
        b.line->settings_changed(19200, 0x03, host::uart::MCR_DTR);
        b.write_far(tn::subnegotiation(44, {100}));  // who is this end?
        b.run_for(20'000'000);
        EXPECT_TRUE(b.from_line.empty()) << "held while suspended";
        b.write_far(tn::subnegotiation(44, {109}));
        b.run_for(20'000'000);
        EXPECT_EQ(b.from_line, joined({tn::subnegotiation(44, {0, 'f', 'l', 'x'}), {0x31, 0x32, 0x33},
                                       tn::subnegotiation(44, {1, 0x00, 0x00, 0x4B, 0x00}),
                                       tn::subnegotiation(44, {5, 8})}));
        EXPECT_EQ(b.line->server_rate(), 115200u);
    }
    trace->finish();
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "") << "nothing refused, nothing said";
    std::string t = read_file(path);
    EXPECT_NE(t.find("COM2  telnet sent WILL COM-PORT-OPTION\n"), std::string::npos) << t;
    EXPECT_NE(t.find("COM2  telnet got DO COM-PORT-OPTION\n"), std::string::npos) << t;
    EXPECT_NE(t.find("telnet got SET-BAUDRATE 115200 (after "), std::string::npos) << t;
    EXPECT_NE(t.find("; a longer answer (00 01 C2 00 00 00), its first 4 bytes taken"), std::string::npos) << t;
    EXPECT_NE(t.find("telnet got SET-CONTROL 00 (after "), std::string::npos) << t;
    EXPECT_NE(t.find("not what was asked (01)"), std::string::npos) << t;
    EXPECT_NE(t.find("telnet got FLOWCONTROL-SUSPEND: data and commands held"), std::string::npos) << t;
    EXPECT_NE(t.find("telnet held by FLOWCONTROL-SUSPEND: SIGNATURE flx"), std::string::npos) << t;
    EXPECT_NE(t.find("telnet got FLOWCONTROL-RESUME"), std::string::npos) << t;
}

}  // namespace
