// The simulated modem on a real line, in real time, for the tests of flx's
// serial-device and TCP lines: it holds the master end of a pseudo-terminal
// (flx opens the other end as its serial device) or listens on a loopback
// TCP port (flx connects), and answers as the modem simulator does where no
// bit rate travels.
//
//   flx_modem_peer pty|tcp [--report FILE] [--set name=value,...]
//                  [--fault NAME] [--close-after BYTES] [--silent] [--paced]
//
// --near-end STAGE:N (loader or code): the fault acts in that stage, N stream
// bytes before the end of its image (fault_after placed there), for the
// faults that count stream bytes (verdict-early, bad-checksum, write-error...).
//
// --paced (pty): reads the master no faster than the line's rate at the bit
// rate the device end is set to, one frame of 8N1 a byte, back to back from
// when the first of them could have arrived: what it has not read is what
// a real line would still be carrying, and the modem answers only what it
// has. Without it, bytes arrive as fast as the pseudo-terminal passes them.
//
// Its first line on standard output is the device path or the TCP port.
// Its input buffer is larger than the simulator's default (see "roomy").
// On a pseudo-terminal it also records each bit rate the device end was set
// to, as its termios shows it, and how long after the last byte it read. It ends on SIGTERM, or when the line closes,
// and then writes the modem's report and its own lines (peer_...) to FILE.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <pty.h>
#include <sched.h>
#include <signal.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "pc/clock.h"
#include "monitor.h"
#include "carried_images.h"
#include "payload/payload.h"

namespace {

volatile sig_atomic_t stop = 0;
void on_term(int) { stop = 1; }

host::nanos wall() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// A byte stream out of the monitor: each byte is written when the
// monitor's virtual time, which follows the wall clock here, reaches it.
struct stream_out : sim::link {
    host::clock* clock = nullptr;
    int fd = -1;
    bool silent = false;
    host::nanos free = 0;
    host::nanos transmit(std::uint8_t byte, std::uint32_t, host::nanos not_before) override {
        free = std::max(free, not_before);
        clock->schedule(free, [this, byte] {
            if (fd >= 0 && !silent) (void)!::write(fd, &byte, 1);
        });
        return free;
    }
    void listen(std::uint32_t) override {}
};

std::uint32_t speed_of(speed_t s) {
    switch (s) {
    case B9600: return 9600;
    case B19200: return 19200;
    case B38400: return 38400;
    case B57600: return 57600;
    case B115200: return 115200;
    case B230400: return 230400;
    case B4800: return 4800;
    case B2400: return 2400;
    case B1200: return 1200;
    default: return 0;
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: flx_modem_peer pty|tcp [options]\n");
        return 2;
    }
    std::string kind = argv[1];
    std::string report_path, set, fault;
    long close_after = -1;
    bool silent = false;
    bool paced = false;
    std::string near_end;
    for (int i = 2; i < argc; ++i) {
        std::string a = argv[i];
        auto next = [&]() -> std::string { return i + 1 < argc ? argv[++i] : ""; };
        if (a == "--report") report_path = next();
        else if (a == "--set") set = next();
        else if (a == "--fault") fault = next();
        else if (a == "--close-after") close_after = std::atol(next().c_str());
        else if (a == "--silent") silent = true;
        else if (a == "--paced") paced = true;
        else if (a == "--near-end") near_end = next();
        else {
            std::fprintf(stderr, "flx_modem_peer: unknown option %s\n", a.c_str());
            return 2;
        }
    }
    if (paced && kind == "tcp") {
        // Pacing reads a pseudo-terminal's master at the line's rate; a TCP
        // connection has no line rate to read at.
        std::fprintf(stderr, "flx_modem_peer: --paced is for a pty line only\n");
        return 2;
    }
    sim::settings s;
    // Room behind the XOFF mark for what is still on its way when a loaded
    // test machine holds either end back for a while: the modem still asks
    // for pauses at the same fill, but a late XOFF loses no byte.
    const char* roomy = "buffer_size=16384";
    if (!fault.empty()) {
        auto f = sim::parse_fault(fault);
        if (!f) {
            std::fprintf(stderr, "flx_modem_peer: no fault %s\n", fault.c_str());
            return 2;
        }
        s = sim::settings::for_fault(*f);
    }
    s.assign(roomy);
    if (!near_end.empty()) {
        std::size_t colon = near_end.find(':');
        std::string stage = near_end.substr(0, colon);
        long before = colon == std::string::npos ? -1 : std::atol(near_end.c_str() + colon + 1);
        sim::expected_images images = sim::carried_images();
        std::size_t length = stage == "loader" ? images.loader.size() : images.code.size();
        if ((stage != "loader" && stage != "code") || before < 1 || static_cast<std::size_t>(before) >= length) {
            std::fprintf(stderr, "flx_modem_peer: --near-end loader:N or code:N\n");
            return 2;
        }
        s.fault_in = stage == "loader" ? sim::stage_scope::loader : sim::stage_scope::code;
        s.fault_after = static_cast<std::uint32_t>(length - static_cast<std::size_t>(before));
    }
    if (!set.empty()) {
        std::string err = s.assign(set);
        if (!err.empty()) {
            std::fprintf(stderr, "flx_modem_peer: %s\n", err.c_str());
            return 2;
        }
    }
    if (paced) {
        // A modem is never late to read the line; a loaded test machine
        // would make this one late, and its answers later than a modem's.
        sched_param sp{};
        sp.sched_priority = 1;
        (void)::sched_setscheduler(0, SCHED_FIFO, &sp);  // where allowed
    }
    struct sigaction sa{};
    sa.sa_handler = on_term;
    ::sigaction(SIGTERM, &sa, nullptr);
    ::signal(SIGPIPE, SIG_IGN);

    int fd = -1, slave = -1, listener = -1;
    if (kind == "pty") {
        char name[128];
        termios raw{};
        ::cfmakeraw(&raw);
        if (::openpty(&fd, &slave, name, &raw, nullptr) != 0) {
            std::perror("openpty");
            return 1;
        }
        // The peer keeps the device end open too, so that flx closing it is
        // no hang-up here; the test ends the peer with SIGTERM.
        std::printf("%s\n", name);
    } else if (kind == "tcp") {
        listener = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        if (::bind(listener, reinterpret_cast<sockaddr*>(&a), len) != 0 || ::listen(listener, 1) != 0 ||
            ::getsockname(listener, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
            std::perror("listen");
            return 1;
        }
        std::printf("%d\n", ntohs(a.sin_port));
    } else {
        std::fprintf(stderr, "flx_modem_peer: pty or tcp\n");
        return 2;
    }
    std::fflush(stdout);
    if (listener >= 0) {
        pollfd p{listener, POLLIN, 0};
        while (!stop && ::poll(&p, 1, 100) == 0) {
        }
        if (!stop) fd = ::accept(listener, nullptr, nullptr);
        ::close(listener);
    }

    host::clock clock;  // virtual time = wall time since the start, kept by hand
    stream_out out;
    out.clock = &clock;
    out.fd = fd;
    out.silent = silent;
    sim::monitor modem(clock, out, s, sim::carried_images());
    host::nanos origin = wall();
    auto catch_up = [&] {
        host::nanos now = wall() - origin;
        if (now > clock.now()) clock.advance(now - clock.now());
    };
    std::vector<std::uint32_t> rates;
    // For each rate: how long after the last byte read it was set.
    std::vector<host::nanos> gaps;
    host::nanos last_in = -1;
    long received = 0;
    bool closed_by_peer = false;
    std::string ended = "signal";
    // A rate seen for the first time was set after the bytes read before it.
    auto look_at_rate = [&] {
        termios t{};
        if (slave < 0 || ::tcgetattr(fd, &t) != 0) return;
        std::uint32_t r = speed_of(::cfgetospeed(&t));
        if (rates.empty() || rates.back() != r) {
            rates.push_back(r);
            gaps.push_back(last_in < 0 ? -1 : wall() - last_in);
        }
    };
    // Paced reading: the wall time at which the next byte on the line has
    // come whole (-1 while the line is idle), and when the last one had.
    host::nanos next_at = -1, line_free = 0;
    auto frame = [&] { return host::nanos{10'000'000'000} / std::max<std::uint32_t>(rates.empty() ? 9600 : rates.back(), 1); };
    while (!stop && fd >= 0) {
        look_at_rate();
        catch_up();
        host::nanos wait = 1000000;  // looks at the device's settings every millisecond
        if (auto next = clock.next_event()) wait = std::min(wait, std::max<host::nanos>(0, *next - clock.now()));
        std::size_t want = 4096;
        if (paced) {
            int queued = 0;
            if (slave < 0 || ::ioctl(fd, FIONREAD, &queued) != 0) queued = 0;
            host::nanos now = wall();
            if (queued == 0) {
                next_at = -1;
            } else if (next_at < 0) {
                next_at = std::max(now, line_free) + frame();
            }
            want = 0;
            if (next_at >= 0 && now >= next_at) {
                want = std::min<std::size_t>(static_cast<std::size_t>(queued), 1 + static_cast<std::size_t>((now - next_at) / frame()));
                want = std::min<std::size_t>(want, 4096);
            } else if (next_at >= 0) {
                wait = std::min(wait, next_at - now);
            }
        }
        int r;
        if (!paced || (next_at < 0 && want == 0)) {
            pollfd p{fd, POLLIN, 0};
            timespec ts{wait / 1000000000, wait % 1000000000};
            r = ::ppoll(&p, 1, &ts, nullptr);
            if (paced && r > 0 && !(p.revents & (POLLHUP | POLLERR))) {
                catch_up();
                continue;  // bytes came: they are read at the line's pace from the next pass on
            }
        } else if (want == 0) {
            timespec ts{wait / 1000000000, wait % 1000000000};
            r = ::ppoll(nullptr, 0, &ts, nullptr);
        } else {
            r = 1;
        }
        catch_up();
        if (r > 0) {
            std::uint8_t buf[4096];
            ssize_t n = ::read(fd, buf, want);
            if (paced && n > 0) {
                line_free = next_at + (n - 1) * frame();
                next_at = line_free + frame();
            }
            if (n <= 0) {
                ended = "line-closed";
                break;
            }
            look_at_rate();  // a change made just before these bytes came
            for (ssize_t i = 0; i < n; ++i) modem.received(buf[i], 0);
            received += n;
            last_in = wall();
            if (close_after >= 0 && received >= close_after) {
                ::close(fd);
                fd = -1;
                out.fd = -1;
                closed_by_peer = true;
                ended = "closed-after";
                // Waits for the end without a line: flx sees a hang-up now.
                while (!stop) ::pause();
            }
        }
    }
    if (!report_path.empty()) {
        if (std::FILE* f = std::fopen(report_path.c_str(), "w")) {
            std::string text = modem.report().text();
            text += "peer_received " + std::to_string(received) + "\n";
            text += "peer_ended " + ended + (closed_by_peer ? " by-peer" : "") + "\n";
            text += "peer_rates";
            for (std::uint32_t r : rates) text += " " + std::to_string(r);
            text += "\npeer_rate_gaps_ms";
            for (host::nanos g : gaps) {
                char buf[32];
                std::snprintf(buf, sizeof buf, " %.1f", g < 0 ? -1.0 : static_cast<double>(g) / 1e6);
                text += buf;
            }
            text += "\n";
            std::fwrite(text.data(), 1, text.size(), f);
            std::fclose(f);
        }
    }
    if (slave >= 0) ::close(slave);
    return 0;
}
