/*
 * Runs a serial line over a telnet connection to an RFC 2217 server, so that the remote port
 * follows the emulated UART's rate, frame, DTR and RTS. At connect a temporary negotiation object
 * asks for the options, collects the answers and hands its decoder and option states to the line.
 * From then on, outgoing characters and setting changes share one queue of steps that keeps the
 * program's order, while incoming bytes are split into data, option verbs and subnegotiations.
 * Commands pass through request(), which records them as pending, and answer() matches the replies
 * to them. A suspension by the server stops the queue and parks new commands until it resumes. The
 * wall clock times the network; the emulated clock times the characters on the wire.
 */
#include "linux_io/rfc2217_line.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "bios_dos/stop_signals.h"
#include "hex_bytes.h"
#include "linux_io/wire_trace.h"
#include "pc/uart.h"

namespace host {

namespace rfc2217 {

// Takes a client's code or a server's, since a server's code is the client's plus the offset
// `server`: both 1 and server + 1 give SET-BAUDRATE. The array index is the code, so the order of
// the names must not change. A code past the table is shown as the number that came in, offset
// included.
std::string command_name(std::uint8_t code) {
    static const char* const names[] = {"SIGNATURE",           "SET-BAUDRATE",        "SET-DATASIZE",
                                        "SET-PARITY",          "SET-STOPSIZE",        "SET-CONTROL",
                                        "NOTIFY-LINESTATE",    "NOTIFY-MODEMSTATE",   "FLOWCONTROL-SUSPEND",
                                        "FLOWCONTROL-RESUME",  "SET-LINESTATE-MASK",  "SET-MODEMSTATE-MASK",
                                        "PURGE-DATA"};
    std::uint8_t c = code >= server ? static_cast<std::uint8_t>(code - server) : code;
    if (c < sizeof names / sizeof names[0]) return names[c];
    return "command " + std::to_string(code);
}

}  // namespace rfc2217

namespace {

using telnet::bytes;
namespace tn = telnet;

// Most significant byte first, as the protocol sends numbers: 9600 is 0x2580 and becomes 00 00 25
// 80.
bytes be32(std::uint32_t v) {
    return {static_cast<std::uint8_t>(v >> 24), static_cast<std::uint8_t>(v >> 16), static_cast<std::uint8_t>(v >> 8),
            static_cast<std::uint8_t>(v)};
}

// Reads b[0] to b[3] unchecked, so the caller must make sure of at least four bytes; bytes beyond
// them are ignored.
std::uint32_t from_be32(const bytes& b) {
    return static_cast<std::uint32_t>(b[0]) << 24 | static_cast<std::uint32_t>(b[1]) << 16 |
           static_cast<std::uint32_t>(b[2]) << 8 | b[3];
}

// Text as a person can read it: printable ASCII as it is, the rest as \xNN.
std::string readable(const bytes& b) {
    std::string s;
    for (std::uint8_t v : b) {
        if (v >= 32 && v < 127) s += static_cast<char>(v);
        else if (v == '\n') s += "\\n";
        else if (v == '\r') s += "\\r";
        else {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\x%02X", v);
            s += buf;
        }
    }
    return s;
}

std::string said(std::uint8_t verb, std::uint8_t option) {
    return tn::verb_name(verb) + " " + tn::option_name(option);
}

// The RFC 2217 values of a frame format (LCR bits 0-5).
std::uint8_t datasize_of(std::uint8_t format) { return static_cast<std::uint8_t>(5 + (format & format_word_length)); }
// The even and stick bits count only while parity is enabled; with the enable bit clear the result
// is 1 whatever they hold.
std::uint8_t parity_of(std::uint8_t format) {
    if (!(format & format_parity)) return 1;                      // none
    if (format & format_stick) return (format & format_even) ? 5 : 4;  // space : mark
    return (format & format_even) ? 3 : 2;                        // even : odd
}
// The result is a code, not a number of bits: 1 is one stop bit, 2 is two, and 3 is one and a
// half. The same LCR stop bit therefore gives 3 or 2 depending on the word length.
std::uint8_t stopsize_of(std::uint8_t format) {
    if (!(format & format_two_stop)) return 1;
    return (format & format_word_length) == 0 ? 3 : 2;  // 1.5 with 5 data bits
}

// Writes all of `b` on a non-blocking descriptor within `timeout_ms`.
bool write_all(int fd, const bytes& b, int timeout_ms) {
    // send() may take just a part of the buffer, so `done` marks how far it got and the next call
    // starts there. An empty buffer goes through no loop at all and counts as written.
    std::size_t done = 0;
    while (done < b.size()) {
        // With MSG_NOSIGNAL a connection closed by the other end comes back as an error here;
        // without it SIGPIPE would end the process by default.
        ssize_t n = ::send(fd, b.data() + done, b.size() - done, MSG_NOSIGNAL);
        if (n > 0) {
            done += static_cast<std::size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            // The socket's send buffer is full: wait until it has room, then try the same rest
            // again.
            pollfd p{fd, POLLOUT, 0};
            if (::poll(&p, 1, timeout_ms) <= 0) return false;
            continue;
        }
        return false;
    }
    return true;
}

// The options this end needs, and how their refusal reads.
struct needed_option {
    bool local;  // WILL (this end's side) or DO (the server's side)
    std::uint8_t option;
    bool required;  // refused: no line
};
constexpr needed_option needed[] = {
    {true, tn::COM_PORT_OPTION, true}, {true, tn::BINARY, true}, {false, tn::BINARY, true},
    {true, tn::SGA, false},            {false, tn::SGA, false},
};

// The telnet negotiation at connect, up to the line: the options as they
// stand, the server's bytes read so far and what came with its answers.
struct negotiation {
    // The clock and the port name are kept as references, so both must outlive this object; open()
    // keeps it as a local for the length of the call.
    negotiation(host::clock& clk, const std::string& port, wire_trace* trace, int fd, int answer_ms)
        : clk(clk), port(port), trace(trace), fd(fd), answer_ms(answer_ms) {}

    host::clock& clk;
    const std::string& port;
    wire_trace* trace;
    int fd;
    int answer_ms;
    tn::options opts{{tn::COM_PORT_OPTION, tn::BINARY, tn::SGA}, {tn::BINARY, tn::SGA, tn::COM_PORT_OPTION}};
    tn::decoder dec;
    bytes banner;
    std::vector<tn::event> early;  // subnegotiations that came with the answers
    // Set by the first option verb from the server, whatever it says. It decides which of the two
    // texts unfinished() gives.
    bool answered = false;

    void note(const std::string& text) const {
        if (trace) trace->note(port, clk.now(), "telnet " + text);
    }
    tn::options::q state_of(const needed_option& n) const {
        return n.local ? opts.local(n.option) : opts.remote(n.option);
    }
    // The first required option that stands at `no`, or null. An optional option at `no` is passed
    // over. The pointer goes into the constant table, so it stays valid after the call.
    const needed_option* refused() const {
        for (const needed_option& n : needed)
            if (n.required && state_of(n) == tn::options::q::no) return &n;
        return nullptr;
    }
    // An optional option is settled by either answer, a required one by yes alone. A refused
    // required option therefore keeps this false, and the waiting loop needs refused() as its
    // second way out.
    bool settled() const {
        for (const needed_option& n : needed) {
            tn::options::q s = state_of(n);
            if (s == tn::options::q::want_yes || (n.required && s != tn::options::q::yes)) return false;
        }
        return true;
    }
    // Looser than settled(): optional options may still be waiting for their answer. This is the
    // least a line can start with.
    bool required_settled() const {
        for (const needed_option& n : needed) {
            if (n.required && state_of(n) != tn::options::q::yes) return false;
        }
        return true;
    }
};

std::string asked(const needed_option& n) { return said(n.local ? tn::WILL : tn::DO, n.option); }

// WILL or DO for every option this end needs, in one write.
bytes ask_for_options(negotiation& ng) {
    bytes out;
    for (const needed_option& n : needed) {
        // Each request is built in a buffer of its own, so that its verb can be read from one[1]
        // for the trace before it joins the rest.
        bytes one;
        if (n.local) ng.opts.ask_local(n.option, one);
        else ng.opts.ask_remote(n.option, one);
        ng.note("sent " + said(one[1], n.option));
        out.insert(out.end(), one.begin(), one.end());
    }
    return out;
}

// Takes what the server sent: its answers are answered in turn, its
// subnegotiations kept for the line, anything else before the line is the
// banner. False when an answer cannot be sent.
bool take_answers(negotiation& ng, const std::uint8_t* buf, std::size_t n) {
    std::vector<tn::event> events;
    // The decoder belongs to the negotiation, not to this call, so a telnet command split over two
    // reads is put together across them. Plain data lands in the banner.
    ng.dec.feed(buf, n, ng.banner, events);
    for (tn::event& e : events) {
        if (e.what == tn::event::kind::option) {
            ng.answered = true;
            ng.note("got " + said(e.verb, e.option));
            bytes reply;
            ng.opts.received(e.verb, e.option, reply);
            // A reply is a run of three-byte commands: IAC, verb, option. Six bytes give two
            // notes, at i = 0 and i = 3; the bound keeps the reads inside the buffer.
            for (std::size_t i = 0; i + 3 <= reply.size(); i += 3)
                ng.note("sent " + said(reply[i + 1], reply[i + 2]));
            // The reply is empty when an answer needs no answer back; write_all then sends nothing
            // and returns true.
            if (!write_all(ng.fd, reply, ng.answer_ms)) return false;
        } else if (e.what == tn::event::kind::subnegotiation) {
            // There is no line object yet to act on it, so open() replays these once the line
            // exists.
            ng.early.push_back(std::move(e));
        } else {
            ng.note("got " + tn::verb_name(e.verb));
        }
    }
    return true;
}

// Until every option is settled, one of the required ones refused, or
// the time is up. False, with the reason, when the connection fails.
bool wait_for_answers(negotiation& ng, std::string& why) {
    // Milliseconds to nanoseconds, on the wall clock, because the server answers in real time:
    // 3000 ms sets the deadline 3,000,000,000 ns ahead.
    nanos deadline = clock::wall_now() + static_cast<nanos>(ng.answer_ms) * 1000000;
    constexpr nanos optional_wait = 200'000'000;
    // Zero means that the short wait for the optional answers has not begun.
    nanos optional_until = 0;
    while (!ng.settled() && !ng.refused()) {
        nanos left = deadline - clock::wall_now();
        // Running out of time still returns true. The caller tells the outcomes apart with
        // refused() and required_settled().
        if (left <= 0) break;
        // In slices, so that a stop signal ends the run here, whenever it came.
        stop_point();
        // Once the options flx needs are in effect, an optional one left
        // unanswered (SUPPRESS-GO-AHEAD) holds the start up by
        // optional_wait at most; its answer, when it comes later, is taken
        // then.
        if (ng.required_settled()) {
            if (optional_until == 0) optional_until = clock::wall_now() + optional_wait;
            // The shorter of the two limits holds, so the optional wait can't carry the
            // negotiation past the overall deadline.
            left = std::min(left, optional_until - clock::wall_now());
            if (left <= 0) break;
        }
        pollfd p{ng.fd, POLLIN, 0};
        // Rounded up to whole milliseconds and capped at 50. With 1 ns left the timeout is 1 ms,
        // where plain division would give 0 and make the loop spin; with 200 ms left it is 50 ms,
        // so stop_point() is reached again soon.
        int r = ::poll(&p, 1, static_cast<int>(std::min<nanos>(left + 999999, 50'000'000) / 1000000));
        if (r < 0 && errno == EINTR) continue;
        if (r < 0) break;
        if (r == 0) continue;
        std::uint8_t buf[4096];
        ssize_t n = ::read(ng.fd, buf, sizeof buf);
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        if (n <= 0) {
            // A read of 0 bytes is the orderly end of the connection and sets no errno, so it gets
            // its own words.
            why = n == 0 ? "the server closed the connection" : std::strerror(errno);
            if (!ng.banner.empty()) why += " after sending \"" + readable(ng.banner) + "\"";
            why += " during the telnet negotiation";
            return false;
        }
        if (!take_answers(ng, buf, static_cast<std::size_t>(n))) {
            why = "cannot answer the telnet negotiation";
            return false;
        }
    }
    return true;
}

// How the server's refusal of a required option reads.
std::string refusal(const negotiation& ng, const needed_option& n) {
    // The verb shown comes from the option states, on the side of the connection that the table
    // entry names.
    std::uint8_t got = n.local ? ng.opts.answer_local(n.option) : ng.opts.answer_remote(n.option);
    std::string why = "the server answered " + asked(n) + " with " + said(got, n.option);
    if (n.option == tn::COM_PORT_OPTION) {
        why += ": it does not offer RFC 2217 on this port, so the bit rate cannot follow the program";
    } else {
        why += ": without binary mode a CR goes out as CR NUL or CR LF and a NUL after CR is dropped, "
               "and the images are full of both";
    }
    return why;
}

// How a negotiation that ran out of time reads: no answer at all, or the
// required options still unanswered.
std::string unfinished(const negotiation& ng) {
    if (!ng.answered) {
        // to_string gives six decimals and the first three characters are kept: 2500 ms reads
        // 2.500000 and is shown as 2.5.
        std::string why = "no telnet answer within " + std::to_string(ng.answer_ms / 1000.0).substr(0, 3) +
                          " s: is it an RFC 2217 server? A raw TCP port passes the negotiation bytes to the "
                          "device as data (use tcp:host:port for one)";
        if (!ng.banner.empty()) why += "; it sent \"" + readable(ng.banner) + "\"";
        return why;
    }
    std::string missing;
    for (const needed_option& n : needed) {
        // What is listed is what still waits for an answer. Refusals don't get this far, since
        // open() reports them first.
        if (!n.required || ng.state_of(n) != tn::options::q::want_yes) continue;
        missing += (missing.empty() ? "" : ", ") + asked(n);
    }
    return "the telnet negotiation did not end within " + std::to_string(ng.answer_ms / 1000.0).substr(0, 3) +
           " s: no answer to " + missing;
}

// Notes each optional option the line goes on without.
void note_options_gone_without(const negotiation& ng) {
    for (const needed_option& n : needed) {
        tn::options::q s = ng.state_of(n);
        // Still waiting means no answer came; any other state but yes means the option is off.
        if (s == tn::options::q::want_yes) ng.note("goes on without an answer to " + asked(n));
        else if (s != tn::options::q::yes) ng.note("goes on without " + asked(n));
    }
}

// What the server sent before the negotiation is dropped, and shown.
void drop_banner(const negotiation& ng, const std::string& what) {
    if (ng.banner.empty()) return;
    std::fprintf(stderr, "flx: %s: %s sent this before the negotiation; it is dropped: \"%s\"\n", ng.port.c_str(),
                 what.c_str(), readable(ng.banner).c_str());
    ng.note("dropped " + std::to_string(ng.banner.size()) + " bytes before the negotiation: " + hex_bytes(ng.banner));
}

}  // namespace

bool parse_rfc2217_address(const std::string& text, tcp_address& out, std::string& error) {
    if (!parse_tcp_address(text, out, error)) {
        // The TCP parser's message about how a line is written would show the wrong form, so it is
        // replaced. The rfind at position 0 is a test for the beginning of the text; other errors
        // pass through as they are.
        if (error.rfind("a TCP line", 0) == 0) error = "an RFC 2217 line is written rfc2217://host:port";
        return false;
    }
    return true;
}

// Opens the socket and builds the name used in messages; the negotiation is left to open(), which
// takes over the descriptor and closes it if that fails.
std::unique_ptr<rfc2217_line> rfc2217_line::connect(host::clock& clk, uart& u, const std::string& port,
                                                    const tcp_address& address, wire_trace* trace,
                                                    std::string& error, int answer_ms) {
    int fd = tcp_line::open_socket(address, error);
    if (fd < 0) return nullptr;
    bool v6 = address.host.find(':') != std::string::npos;
    std::string what = "rfc2217://" + (v6 ? "[" + address.host + "]" : address.host) + ":" + address.port;
    return open(clk, u, port, what, fd, trace, error, answer_ms);
}

// Owns `fd` from the call on: a failed negotiation closes it, a successful one passes it to the
// new line. On failure the result is null and `error` holds the reason.
std::unique_ptr<rfc2217_line> rfc2217_line::open(host::clock& clk, uart& u, const std::string& port,
                                                 const std::string& what, int fd, wire_trace* trace,
                                                 std::string& error, int answer_ms) {
    auto fail = [&](const std::string& why) -> std::unique_ptr<rfc2217_line> {
        ::close(fd);
        error = why;
        return nullptr;
    };
    negotiation ng(clk, port, trace, fd, answer_ms);
    if (!write_all(fd, ask_for_options(ng), answer_ms))
        return fail("cannot send the telnet negotiation: " + std::string(std::strerror(errno)));
    std::string why;
    if (!wait_for_answers(ng, why)) return fail(why);
    // Asked before required_settled(), because a refused option is also an unsettled one and would
    // otherwise be reported as a timeout.
    if (const needed_option* n = ng.refused()) return fail(refusal(ng, *n));
    if (!ng.required_settled()) return fail(unfinished(ng));
    note_options_gone_without(ng);
    drop_banner(ng, what);

    // The option states are moved out of the negotiation here, so nothing after this may ask `ng`
    // about its options.
    std::unique_ptr<rfc2217_line> l(new rfc2217_line(clk, u, port, what, fd, trace, std::move(ng.opts)));
    // The decoder goes along with its state, so a command that was half received during the
    // negotiation is completed by the line's first read.
    l->decoder_ = ng.dec;
    // The setup goes out before the early subnegotiations are replayed. A FLOWCONTROL-SUSPEND
    // among them would otherwise hold back the setup itself, and the answers need a pending
    // request to be matched to.
    l->set_up_server_port();
    for (const tn::event& e : ng.early) l->subnegotiation(e);
    return l;
}

// What the server's port has from now on: the UART's rate and frame, no
// flow control at the server (the program does XON/XOFF itself), and
// nothing of what waited from before.
void rfc2217_line::set_up_server_port() {
    // An empty SIGNATURE asks the server for its own; one with text would be an answer.
    request(rfc2217::SIGNATURE, {}, "");
    apply_settings(uart_rw_.bit_rate(), uart_rw_.line_control() & format_bits);
    request(rfc2217::SET_CONTROL, {rfc2217::NO_FLOW_CONTROL}, "no flow control");
    request(rfc2217::SET_CONTROL, {rfc2217::NO_FLOW_CONTROL_IN}, "no inbound flow control");
    request(rfc2217::PURGE_DATA, {rfc2217::PURGE_BOTH}, "both buffers");
    flush_backlog();  // the port set up before the program starts
}

rfc2217_line::rfc2217_line(host::clock& clk, uart& u, const std::string& port, const std::string& what, int fd,
                           wire_trace* trace, telnet::options opts)
    : tcp_line(clk, u, port, what, fd), uart_rw_(u), trace_(trace), options_(std::move(opts)) {
    // No rate has been asked for yet. Zero differs from any real rate, so the first
    // apply_settings() sends SET-BAUDRATE.
    rate_ = wanted_rate_ = 0;
    format_ = wanted_format_ = 0;
    // The lines as they stand now are the starting point: no DTR or RTS request is made until the
    // program changes one of them.
    mcr_lines_ = u.modem_control() & (uart::MCR_DTR | uart::MCR_RTS);
    // Keeps the moment of the loss, so that run_ends() measures unanswered requests up to it and
    // not up to the end of the run.
    on_lost([this](const std::string&) { lost_wall_ = clock::wall_now(); });
}

// Turns with the option states, so it can go from true to false and back during a run as the
// server sends its verbs.
bool rfc2217_line::in_effect() const { return options_.local(tn::COM_PORT_OPTION) == tn::options::q::yes; }

void rfc2217_line::tell(const std::string& text) {
    std::fprintf(stderr, "flx: %s: %s %s\n", port().c_str(), what().c_str(), text.c_str());
    note("said: " + text);
}

void rfc2217_line::note(const std::string& text) {
    if (trace_) trace_->note(port(), clock_.now(), "telnet " + text);
}

// The bytes go out as they are, so the caller must have framed them as telnet already. An empty
// `shown` writes without a trace note.
void rfc2217_line::write_shown(const bytes& b, const std::string& shown) {
    if (!shown.empty()) note("sent " + shown);
    write_raw(b.data(), b.size());
}

// The one way out for COM-PORT-OPTION commands. A command is dropped with a note when the option
// is off, held when the server has suspended this end, and otherwise recorded as pending and sent.
// `shown` is the readable form for the trace; without it the value appears in hex.
void rfc2217_line::request(std::uint8_t code, const bytes& value, const std::string& shown) {
    std::string text = rfc2217::command_name(code);
    if (!shown.empty()) text += " " + shown;
    else if (!value.empty()) text += " " + hex_bytes(value);
    // A subnegotiation only for an option in effect; a server that has
    // suspended flx gets no commands until it resumes.
    if (!in_effect()) {
        note("not sent, COM-PORT-OPTION is not in effect: " + text);
        return;
    }
    if (suspended_) {
        // Kept as code and value, not as finished bytes, because a resume passes it through
        // request() again with the checks of that moment.
        held_.push_back({code, value, shown});
        note("held by FLOWCONTROL-SUSPEND: " + text);
        return;
    }
    // A request of the same kind still unanswered from before: the server
    // does not answer it (some answer SET-CONTROL only where the device has
    // the lines). Noted, not refused.
    nanos now = clock::wall_now();
    // Just requests older than one second are given up. Younger ones of the same kind stay, since
    // several may rightly be open at once: the setup sends two SET-CONTROL requests in a row.
    std::erase_if(pending_, [&](const pending& p) {
        if (p.code != code || now - p.wall < 1'000'000'000) return false;
        note("no answer to " + rfc2217::command_name(code) + " " + hex_bytes(p.value));
        return true;
    });
    // SIGNATURE with a text is this end's answer to the server's request:
    // nothing comes back for it.
    if (code != rfc2217::SIGNATURE || value.empty()) pending_.push_back({code, value, now});
    // Negative means no rate was asked for yet. Later requests leave the time alone, so run_ends()
    // can tell how long the server has had to answer any of them.
    if (code == rfc2217::SET_BAUDRATE && first_rate_request_ < 0) first_rate_request_ = now;
    // One byte of command code, then the value: a rate of 9600 makes five bytes, the code and 00
    // 00 25 80.
    bytes payload(value.size() + 1);
    payload[0] = code;
    std::copy(value.begin(), value.end(), payload.begin() + 1);
    write_shown(tn::subnegotiation(tn::COM_PORT_OPTION, payload), text);
}

// Sends just what differs from the last request. rate_ and format_ hold what was asked for, not
// what the server confirmed; its own word on the rate is kept in server_rate_.
void rfc2217_line::apply_settings(std::uint32_t rate, std::uint8_t format) {
    if (rate != rate_) {
        request(rfc2217::SET_BAUDRATE, be32(rate), std::to_string(rate));
        rate_ = rate;
    }
    // A format of 0 is a valid frame (5 data bits, no parity, one stop bit), so the first sending
    // needs its own flag and can't be told from the value.
    if (format != format_ || !format_sent_) {
        std::uint8_t old = format_;
        bool first = !format_sent_;
        format_sent_ = true;
        format_ = format;
        // The three parts are compared as protocol values. From 8N1 to 7E1 the size and the parity
        // are sent and the stop size is not. With the two-stop bit set, going from 8 to 5 data
        // bits also changes the stop size, from 2 to 3.
        if (first || datasize_of(format) != datasize_of(old))
            request(rfc2217::SET_DATASIZE, {datasize_of(format)}, std::to_string(datasize_of(format)));
        if (first || parity_of(format) != parity_of(old))
            request(rfc2217::SET_PARITY, {parity_of(format)}, std::to_string(parity_of(format)));
        if (first || stopsize_of(format) != stopsize_of(old))
            request(rfc2217::SET_STOPSIZE, {stopsize_of(format)}, std::to_string(stopsize_of(format)));
    }
    // Kept for two users: settings_changed() compares new settings with them, and option() sends
    // them again when COM-PORT-OPTION comes back.
    wanted_rate_ = rate;
    wanted_format_ = format;
}

void rfc2217_line::write_data(const wire_char& c) {
    bytes b;
    // A data byte of 255 is telnet's IAC and has to be doubled, or the server would read it as the
    // start of a command.
    tn::escape(&c.value, 1, b);
    write_raw(b.data(), b.size(), true);
    // The latest end of a character on the emulated wire; a change of rate in go_on() waits for
    // it.
    last_end_ = std::max(last_end_, end_of(c));
}

// Zero means that everything has gone out; otherwise the result is the time for which sending goes
// on. Queued steps come first, then what the TCP line knows, then the server's word that its shift
// register is empty.
nanos rfc2217_line::still_sending(nanos now) {
    if (!steps_.empty()) return char_time();
    if (nanos more = tcp_line::still_sending(now); more > 0) return more;
    // A server that has sent no NOTIFY-LINESTATE can't be waited for, so the TCP result stands.
    // With one that has, a report at or after the last write settles it; an older one speaks of
    // earlier characters.
    if (!tells_line_state_ || shift_empty_at_ >= last_write()) return 0;
    // A server that tells its line state but not this change: after a
    // while the run goes on with what TCP proves (noted once).
    constexpr nanos patience = 100'000'000;
    if (now - last_write() < patience) return char_time();
    if (!said_no_shift_empty_) {
        said_no_shift_empty_ = true;
        note("no NOTIFY-LINESTATE with the shift register empty within 100 ms of the last write; goes on");
    }
    return 0;
}

// Writes at once when nothing waits ahead, else joins the queue. If the program sends A, changes
// the rate and sends B, then B stays behind the change and doesn't leave at the old rate.
void rfc2217_line::send(const wire_char& c) {
    if (lost()) {
        dropped(c);
        return;
    }
    if (steps_.empty() && !suspended_) {
        write_data(c);
        return;
    }
    step s;
    s.c = c;
    steps_.push_back(s);
}

// Turns a register change into queued steps. A closed divisor latch is needed for rate and frame,
// but DTR and RTS are looked at either way.
void rfc2217_line::settings_changed(std::uint32_t bit_rate, std::uint8_t lcr, std::uint8_t mcr) {
    if (lost()) return;
    // The divisor is taken when the latch is closed again, as a whole.
    if (!(lcr & uart::LCR_DLAB)) {
        std::uint8_t format = lcr & format_bits;
        // The comparison is with the newest setting already on its way. With 9600 in effect and
        // 1200 queued, a return to 9600 equals wanted_rate_ but must still be queued, or the port
        // would end at 1200.
        std::uint32_t last_rate = wanted_rate_, last_format = wanted_format_;
        for (const step& s : steps_) {
            if (s.what == step::kind::settings) last_rate = s.rate, last_format = s.format;
        }
        if (bit_rate != last_rate || format != last_format) {
            step s;
            s.what = step::kind::settings;
            s.rate = bit_rate;
            s.format = format;
            steps_.push_back(s);
        }
    }
    // DTR and RTS follow MCR from its first change on.
    int lines = mcr & (uart::MCR_DTR | uart::MCR_RTS);
    if (lines != mcr_lines_) {
        // The XOR leaves a bit set for each line that changed, so one write to MCR gives up to two
        // steps, DTR before RTS.
        int changed = lines ^ mcr_lines_;
        // Updated when the steps are queued, not when they are sent; a second change made
        // meanwhile is compared with the newest state.
        mcr_lines_ = lines;
        for (int bit : {static_cast<int>(uart::MCR_DTR), static_cast<int>(uart::MCR_RTS)}) {
            if (!(changed & bit)) continue;
            step s;
            s.what = step::kind::control;
            if (bit == uart::MCR_DTR) s.control = (lines & bit) ? rfc2217::DTR_ON : rfc2217::DTR_OFF;
            else s.control = (lines & bit) ? rfc2217::RTS_ON : rfc2217::RTS_OFF;
            steps_.push_back(s);
        }
    }
    go_on();
}

void rfc2217_line::go_on() {
    // A suspension holds the data and the commands alike, in their order.
    while (!steps_.empty() && !lost() && !suspended_) {
        // The step stays at the front until it is done. An early return leaves it there, and the
        // next call takes it up again.
        step& s = steps_.front();
        switch (s.what) {
        case step::kind::data:
            write_data(s.c);
            break;
        case step::kind::settings:
            // After what was sent at the old rate has left the emulated wire.
            if (clock_.now() < last_end_) {
                // Several calls may arrive during the wait. The flag keeps it to one scheduled
                // callback, which clears it before going on.
                if (!go_on_scheduled_) {
                    go_on_scheduled_ = true;
                    clock_.schedule(last_end_, [this] {
                        go_on_scheduled_ = false;
                        go_on();
                    });
                }
                return;
            }
            apply_settings(s.rate, s.format);
            break;
        case step::kind::control: {
            // Indexed by the SET-CONTROL value itself: 8 and 9 are DTR on and off, 11 and 12 are
            // RTS on and off. Another control value queued as a step would need its entry here.
            // Unlike a rate change, this step doesn't wait for the wire.
            static const char* const shown[] = {"", "", "", "", "", "", "", "", "DTR on", "DTR off", "", "RTS on", "RTS off"};
            request(rfc2217::SET_CONTROL, {s.control}, shown[s.control]);
            break;
        }
        }
        steps_.pop_front();
    }
}

// Splits what was read into data for the UART and telnet events, and passes both on in the order
// they arrived.
void rfc2217_line::received(const std::uint8_t* p, std::size_t n) {
    bytes data;
    std::vector<tn::event> events;
    decoder_.feed(p, n, data, events);
    // Counts the data bytes already passed on, while e.data_at is the place of an event among
    // them. With 10 data bytes and an event at 4, the first 4 go on, then the event, then the
    // other 6.
    std::size_t given = 0;
    for (const tn::event& e : events) {
        // The data before the command goes on first, in its order.
        incoming(data.data() + given, e.data_at - given);
        given = e.data_at;
        switch (e.what) {
        case tn::event::kind::option: option(e.verb, e.option); break;
        case tn::event::kind::subnegotiation: subnegotiation(e); break;
        case tn::event::kind::command:
            if (e.verb != tn::NOP && e.verb != tn::GA) note("got " + tn::verb_name(e.verb));
            break;
        }
    }
    incoming(data.data() + given, data.size() - given);
}

void rfc2217_line::option(std::uint8_t verb, std::uint8_t opt) {
    note("got " + said(verb, opt));
    // Taken before the verb is applied, so that the two branches below can see COM-PORT-OPTION
    // change in either direction.
    bool had = in_effect();
    bytes reply;
    options_.received(verb, opt, reply);
    for (std::size_t i = 0; i + 3 <= reply.size(); i += 3) write_shown(bytes(reply.begin() + i, reply.begin() + i + 3), said(reply[i + 1], reply[i + 2]));
    // Both directions must be binary: losing one of them is enough to have CR and NUL changed on
    // that side.
    bool binary = options_.local(tn::BINARY) == tn::options::q::yes && options_.remote(tn::BINARY) == tn::options::q::yes;
    if (!binary && !left_binary_) {
        left_binary_ = true;
        std::fprintf(stderr, "flx: %s: %s left binary mode (%s): CR and NUL bytes may be changed from now on\n",
                     port().c_str(), what().c_str(), said(verb, opt).c_str());
    }
    if (had && !in_effect()) {
        // No more commands: the server's port keeps its rate whatever the
        // program sets, and nothing can end a suspension any more.
        if (!told_option_dropped_) {
            told_option_dropped_ = true;
            tell("stopped COM-PORT-OPTION (" + said(verb, opt) + "): the bit rate no longer follows the program; its port " +
                 (server_rate_ ? "stays at " + std::to_string(server_rate_) + " bps, the last rate it took"
                               : "stays at a rate it never said"));
        }
        // A resume is itself a COM-PORT-OPTION subnegotiation, which is ignored while the option
        // is off, so the queue would stay blocked for good. The data steps now go out, and the
        // commands are noted as not sent.
        if (suspended_) {
            suspended_ = false;
            held_.clear();
            note("the suspension ends with COM-PORT-OPTION");
            go_on();
        }
    } else if (!had && in_effect()) {
        note("COM-PORT-OPTION is in effect again: the port is set anew");
        // Forgetting what was sent makes apply_settings() send the rate and all three parts of the
        // frame, including settings the program chose while the option was off.
        rate_ = 0;
        format_sent_ = false;
        apply_settings(wanted_rate_, wanted_format_);
    }
}

void rfc2217_line::subnegotiation(const tn::event& e) {
    std::string of = "a subnegotiation of " + tn::option_name(e.option);
    // A cut payload is incomplete, so it isn't acted on. The user is told once, while the trace
    // gets each one with its first 16 bytes.
    if (e.cut) {
        if (!told_cut_) {
            told_cut_ = true;
            tell("sent " + of + " longer than " + std::to_string(tn::max_subnegotiation) +
                 " bytes without its end (IAC SE): it was ended there and dropped, what follows is taken as data");
        }
        note("got " + of + " cut at " + std::to_string(e.payload.size()) + " bytes, dropped: " +
             hex_bytes(bytes(e.payload.begin(), e.payload.begin() + std::min<std::size_t>(e.payload.size(), 16))) + " ...");
        return;
    }
    if (e.option != tn::COM_PORT_OPTION) {
        note("got " + of + ", ignored: " + hex_bytes(e.payload));
        return;
    }
    if (!in_effect()) {
        note("got " + of + " while the option is not in effect, ignored: " + hex_bytes(e.payload));
        return;
    }
    // The first byte is the command code, so there must be one before payload[0] is read below.
    if (e.payload.empty()) {
        note("got an empty " + of + ", ignored");
        return;
    }
    answer(e.payload[0], bytes(e.payload.begin() + 1, e.payload.end()));
}

// Reports what the server left open. Matters that affect the program's data or rate go to the
// user, single missing answers just to the trace.
void rfc2217_line::run_ends() {
    real_line::run_ends();
    // After a loss no more answers could come, so waiting times are counted up to the loss.
    nanos end = lost() && lost_wall_ >= 0 ? lost_wall_ : clock::wall_now();
    if (suspended_) {
        std::size_t chars = 0, commands = held_.size();
        // Data steps count as characters, all others as commands, on top of those held by
        // request(). Two held commands, three data steps and one settings step read as 3
        // characters and 3 changes.
        for (const step& s : steps_) (s.what == step::kind::data ? chars : commands)++;
        char buf[64];
        std::snprintf(buf, sizeof buf, "%.3f", static_cast<double>(suspended_at_) / 1e9);
        tell("still held flx with FLOWCONTROL-SUSPEND (from " + std::string(buf) + " s of the run) when the run ended: " +
             std::to_string(chars) + " characters and " + std::to_string(commands) +
             " changes of the port's settings were not sent");
    }
    // A rate first asked for less than a second before the end isn't reported, as its answer may
    // still have been on the way.
    if (!rate_answered_ && first_rate_request_ >= 0 && end - first_rate_request_ >= 1'000'000'000) {
        tell("never answered SET-BAUDRATE: whether its port took the program's bit rates is not known");
    }
    if (const tn::event* u = decoder_.unfinished()) {
        tell("began a subnegotiation of " + tn::option_name(u->option) + " that had not ended when the run ended (" +
             std::to_string(u->payload.size()) + " bytes: " +
             hex_bytes(bytes(u->payload.begin(), u->payload.begin() + std::min<std::size_t>(u->payload.size(), 16))) +
             (u->payload.size() > 16 ? " ...)" : ")"));
    }
    for (const pending& p : pending_) {
        char buf[64];
        std::snprintf(buf, sizeof buf, " when the run ended (sent %.1f ms before)", static_cast<double>(end - p.wall) / 1e6);
        note("no answer to " + rfc2217::command_name(p.code) + (p.value.empty() ? "" : " " + hex_bytes(p.value)) + buf);
    }
}

// Handles one COM-PORT-OPTION command from the server. Cases that answer a request leave the
// switch with break and take that request off pending_; notifications and questions return and
// leave it alone.
void rfc2217_line::answer(std::uint8_t code, const bytes& value) {
    std::string name = rfc2217::command_name(code);
    if (code < rfc2217::server) {
        note("got " + name + " " + hex_bytes(value) + " with a client's code: ignored");
        return;
    }
    std::uint8_t asked = static_cast<std::uint8_t>(code - rfc2217::server);
    // The oldest request of its kind is what it answers.
    auto it = std::find_if(pending_.begin(), pending_.end(), [&](const pending& p) { return p.code == asked; });
    std::string after;
    if (it != pending_.end()) {
        char buf[48];
        std::snprintf(buf, sizeof buf, " (after %.1f ms)", static_cast<double>(clock::wall_now() - it->wall) / 1e6);
        after = buf;
    }
    switch (asked) {
    case rfc2217::SIGNATURE:
        if (value.empty()) {
            // The server asks who this end is.
            note("got SIGNATURE request");
            std::string me = "flx";
            // The text goes out as an answer, so request() doesn't record it as pending. The
            // return matters: this end's own SIGNATURE request is still open, and `it` may no
            // longer be valid after request() has pruned the list.
            request(rfc2217::SIGNATURE, bytes(me.begin(), me.end()), me);
            return;
        }
        signature_ = readable(value);
        note("got SIGNATURE \"" + signature_ + "\"" + after);
        break;
    case rfc2217::SET_BAUDRATE: {
        if (value.size() < 4) {
            note("got SET-BAUDRATE " + hex_bytes(value) + after + ": too short, ignored");
            break;
        }
        std::uint32_t got = from_be32(value);
        rate_answered_ = true;
        // Compared with the request it answers, not with the newest rate. If 1200 and 9600 were
        // asked for in quick succession, the answer 1200 belongs to the first and is no refusal.
        // Without a matching request rate_ has to do.
        std::uint32_t wanted = it != pending_.end() && it->value.size() == 4 ? from_be32(it->value) : rate_;
        server_rate_ = got;
        std::string text = "got SET-BAUDRATE " + std::to_string(got) + after;
        if (value.size() > 4) text += "; a longer answer (" + hex_bytes(value) + "), its first 4 bytes taken";
        if (got != wanted) {
            text += "; the server did not take " + std::to_string(wanted) + " bps";
            if (!told_rate_) {  // once: the trace has every one
                told_rate_ = true;
                std::fprintf(stderr, "flx: %s: %s did not take %u bps: its port runs at %u bps\n", port().c_str(),
                             what().c_str(), wanted, got);
            }
        }
        note(text);
        break;
    }
    case rfc2217::SET_CONTROL:
    case rfc2217::SET_DATASIZE:
    case rfc2217::SET_PARITY:
    case rfc2217::SET_STOPSIZE: {
        std::string text = "got " + name + " " + hex_bytes(value) + after;
        // Without a matching request there is nothing to compare with, and the value is just
        // noted.
        if (it != pending_.end() && value != it->value) text += ": not what was asked (" + hex_bytes(it->value) + ")";
        note(text);
        break;
    }
    case rfc2217::NOTIFY_MODEMSTATE:
        if (!value.empty()) {
            // Its bits are the 8250's MSR bits.
            uart_rw_.set_modem_inputs(value[0]);
        }
        note("got NOTIFY-MODEMSTATE " + hex_bytes(value));
        return;
    case rfc2217::NOTIFY_LINESTATE:
        if (!value.empty()) {
            // From the first such report on, still_sending() also waits for word of the empty
            // shift register.
            tells_line_state_ = true;
            // Its bits are the 8250's line status register's.
            if (value[0] & uart::LSR_TEMT) shift_empty_at_ = host::clock::wall_now();
        }
        note("got NOTIFY-LINESTATE " + hex_bytes(value));
        return;
    case rfc2217::FLOWCONTROL_SUSPEND:
        note("got FLOWCONTROL-SUSPEND: data and commands held");
        // A repeated suspend keeps the time of the first, which is the one run_ends() shows.
        if (!suspended_) suspended_at_ = clock_.now();
        suspended_ = true;
        return;
    case rfc2217::FLOWCONTROL_RESUME: {
        note("got FLOWCONTROL-RESUME");
        if (!suspended_) return;
        // Cleared before the held commands are sent; otherwise request() would hold them again.
        suspended_ = false;
        // What was held, in its order: the commands asked for meanwhile
        // outside the program's steps (a SIGNATURE answer), then the steps.
        std::vector<held> was = std::move(held_);
        held_.clear();
        for (const held& h : was) request(h.code, h.value, h.shown);
        go_on();
        return;
    }
    default: note("got " + name + " " + hex_bytes(value) + after); break;
    }
    // Taking the answered request off lets the next answer of this kind meet the next oldest one,
    // as with the two SET-CONTROL requests of the setup.
    if (it != pending_.end()) pending_.erase(it);
}

}  // namespace host
