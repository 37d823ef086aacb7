#include "replay.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <utility>

#include "drivers/flow_control.h"
#include "hex_bytes.h"
#include "tcp_ports.h"
#include "trace_file.h"

namespace sim {

namespace {

// How long a modem byte recorded at another rate waits for the PC to set it.
constexpr std::int64_t rate_patience = 2'000'000'000;

std::int64_t wall_now() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

std::uint32_t speed_of(speed_t s) {
    static const std::pair<speed_t, std::uint32_t> table[] = {
        {B50, 50},       {B75, 75},       {B110, 110},       {B134, 134},       {B150, 150},     {B200, 200},
        {B300, 300},     {B600, 600},     {B1200, 1200},     {B1800, 1800},     {B2400, 2400},   {B4800, 4800},
        {B9600, 9600},   {B19200, 19200}, {B38400, 38400},   {B57600, 57600},   {B115200, 115200},
        {B230400, 230400}, {B460800, 460800}, {B921600, 921600}};
    for (const auto& [code, rate] : table)
        if (code == s) return rate;
    return 0;
}

}  // namespace

std::string load_replay(const std::string& path, replay_script& script) {
    flxtrace::trace_reader reader(path);
    flxtrace::trace_entry e;
    std::uint32_t rate = 0;
    while (reader.next(e)) {
        if (script.port.empty()) script.port = e.port;
        if (e.port != script.port) continue;
        if (e.what == flxtrace::trace_entry::kind::rate) {
            script.rates = true;
            rate = e.bit_rate;
        } else if (e.what == flxtrace::trace_entry::kind::lost) {
            script.modem_ends = true;
            script.end_at = e.at;
            break;
        } else {
            script.steps.push_back({e.out, e.value, e.at, script.rates ? rate : e.bit_rate});
            script.end_at = e.at;
        }
    }
    if (!reader.error().empty()) return reader.error();
    if (script.steps.empty()) return "the trace " + path + " holds no byte";
    return "";
}

std::int64_t replay_due(const replay_script& script, std::size_t step, const std::vector<std::int64_t>& done) {
    const std::vector<replay_step>& s = script.steps;
    if (step == 0) return -1;
    // The PC's bytes come in order: all before the step came when the last
    // of them did.
    bool all_came = true;
    for (std::size_t k = step; k-- > 0;) {
        if (s[k].from_pc) {
            all_came = done[k] >= 0;
            break;
        }
    }
    if (all_came) return done[step - 1] < 0 ? -1 : done[step - 1] + (s[step].at - s[step - 1].at);
    if (s[step].value == ASCII_XON) {
        for (std::size_t k = step; k-- > 0;) {
            if (s[k].from_pc) continue;
            if (s[k].value == ASCII_XOFF && done[k] >= 0) return done[k] + (s[step].at - s[k].at);
            break;
        }
    }
    return -1;
}

int run_replay(const std::string& trace, const replay_line& line) {
    replay_script script;
    const std::string error = load_replay(trace, script);
    if (!error.empty()) {
        std::fprintf(stderr, "flx_modem_tcp: %s\n", error.c_str());
        return 2;
    }
    ::signal(SIGPIPE, SIG_IGN);
    const std::int64_t started = wall_now();
    const std::int64_t give_up = line.time_limit > 0 ? started + static_cast<std::int64_t>(line.time_limit * 1e9) : 0;
    int fd = -1, slave = -1;
    std::string result, why;
    auto failed = [&](const std::string& what, const std::string& text) {
        if (result.empty()) {
            result = what;
            why = text;
        }
    };
    if (line.pty) {
        char name[128];
        termios raw{};
        ::cfmakeraw(&raw);
        if (::openpty(&fd, &slave, name, &raw, nullptr) != 0) {
            std::perror("flx_modem_tcp: openpty");
            return 2;
        }
        // Until the PC has opened its end and sent, this end holds it open
        // too, so that a PC not yet there is no hang-up.
        publish(std::string(name) + "\n", line.port_file);
    } else {
        std::vector<listening_port> ports = listen_on(line.port, 1);
        if (ports.empty()) return 2;
        publish_ports(ports, line.port_file);
        while (fd < 0) {
            pollfd p{ports[0].fd, POLLIN, 0};
            if (::poll(&p, 1, 100) > 0) fd = ::accept(ports[0].fd, nullptr, nullptr);
            if (fd < 0 && give_up && wall_now() > give_up) break;
        }
        ::close(ports[0].fd);
        if (fd < 0) failed("time-limit", "no PC connected within the time limit");
        int one = 1;
        if (fd >= 0) ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    }

    const std::vector<replay_step>& s = script.steps;
    const std::size_t n = s.size();
    std::vector<std::int64_t> done(n, -1);
    std::size_t next_out = 0, next_in = 0, pc_bytes = 0, modem_bytes = 0;
    auto skip = [&](std::size_t& i, bool from_pc) {
        while (i < n && s[i].from_pc != from_pc) ++i;
    };
    skip(next_out, true);
    skip(next_in, false);
    const std::int64_t connected = wall_now();
    std::int64_t ended_at = -1;  // when the modem's side ends the line, as recorded
    while (result.empty() && fd >= 0) {
        std::int64_t now = wall_now();
        std::int64_t wake = now + 100'000'000;
        // The modem's bytes that are due.
        while (next_in < n) {
            std::int64_t due = next_in == 0 ? connected : replay_due(script, next_in, done);
            if (due < 0) break;
            if (due > now) {
                wake = std::min(wake, due);
                break;
            }
            if (line.pty && script.rates && s[next_in].bit_rate) {
                termios t{};
                std::uint32_t r = ::tcgetattr(fd, &t) == 0 ? speed_of(::cfgetospeed(&t)) : 0;
                if (r != s[next_in].bit_rate) {
                    if (now - due > rate_patience) {
                        failed("rate", "the modem's byte " + std::to_string(modem_bytes) + " (" +
                                           hex_byte(s[next_in].value) + ") was recorded at " +
                                           std::to_string(s[next_in].bit_rate) + " bps; the PC's line stayed at " +
                                           std::to_string(r) + " bps");
                    }
                    wake = std::min(wake, now + 1'000'000);
                    break;
                }
            }
            if (::write(fd, &s[next_in].value, 1) != 1) {
                failed("line-closed", "the line closed before the modem's byte " + std::to_string(modem_bytes));
                break;
            }
            done[next_in] = now;
            ++modem_bytes;
            ++next_in;
            skip(next_in, false);
        }
        if (!result.empty()) break;
        if (next_in >= n && next_out >= n) {
            if (script.modem_ends) {
                if (ended_at < 0) ended_at = done[n - 1] + (script.end_at - s[n - 1].at);
                if (now >= ended_at) {
                    result = "same";
                    break;
                }
                wake = std::min(wake, ended_at);
            }
        }
        if (give_up) {
            if (now >= give_up) {
                failed("time-limit", "the time limit passed with " + std::to_string(pc_bytes) + " of the PC's bytes in");
                break;
            }
            wake = std::min(wake, give_up);
        }
        pollfd p{fd, POLLIN, 0};
        std::int64_t wait = std::max<std::int64_t>(0, wake - wall_now());
        timespec ts{static_cast<time_t>(wait / 1'000'000'000), static_cast<long>(wait % 1'000'000'000)};
        if (::ppoll(&p, 1, &ts, nullptr) <= 0) continue;
        std::uint8_t buf[4096];
        ssize_t got = ::read(fd, buf, sizeof buf);
        now = wall_now();
        if (got <= 0) {
            // The PC's end closed (a pseudo-terminal says EIO).
            if (next_out < n) {
                failed("ended-early", "the PC ended the line after " + std::to_string(pc_bytes) +
                                          " of its bytes; the recording's next is " + hex_byte(s[next_out].value));
            } else if (next_in < n) {
                failed("ended-early", "the PC ended the line before the modem's byte " + std::to_string(modem_bytes));
            } else if (script.modem_ends) {
                failed("ended-early", "the PC ended the line; in the recording the modem's side did");
            } else {
                result = "same";
            }
            break;
        }
        if (slave >= 0) {
            ::close(slave);  // the PC holds its end now: its close is the end
            slave = -1;
        }
        for (ssize_t i = 0; i < got && result.empty(); ++i) {
            if (next_out >= n) {
                failed("longer", "the PC's byte " + std::to_string(pc_bytes) + " differs from the recording: expected "
                                     "the end, got " + hex_byte(buf[i]));
                break;
            }
            if (buf[i] != s[next_out].value) {
                failed("differs", "the PC's byte " + std::to_string(pc_bytes) +
                                      " differs from the recording: expected " + hex_byte(s[next_out].value) + ", got " +
                                      hex_byte(buf[i]));
                break;
            }
            done[next_out] = now;
            ++pc_bytes;
            ++next_out;
            skip(next_out, true);
        }
    }
    if (fd >= 0) ::close(fd);
    if (slave >= 0) ::close(slave);
    std::string report = "replay_result " + result + "\nreplay_pc_bytes " + std::to_string(pc_bytes) +
                         "\nreplay_modem_bytes " + std::to_string(modem_bytes) + "\n";
    if (!why.empty()) {
        report += "replay_why " + why + "\n";
        std::fprintf(stderr, "flx_modem_tcp: replay of %s: %s\n", trace.c_str(), why.c_str());
    }
    if (line.report.empty()) std::fputs(report.c_str(), stdout);
    else std::ofstream(line.report) << report;
    return result == "same" ? 0 : 1;
}

}  // namespace sim
