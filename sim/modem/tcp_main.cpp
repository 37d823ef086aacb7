// flx_modem_tcp: the simulated modem as a program on a TCP port, for a PC
// whose serial port is a TCP connection (DOSBox's nullmodem, flx on a TCP
// line). No bit rate travels over TCP: the modem takes every byte as it
// comes, takes the sync exchange without rates and says so in its report
// (the handshakes' rate is 0). Time is the wall clock.
//
//   flx_modem_tcp [--port N] [--port-file PATH] [--fault NAME] [--set n=v,...]
//                 [--report PATH] [--time-limit SECONDS] [--connections N]
//
// It listens on 127.0.0.1 (port 0: any free port), writes the port it got
// to --port-file (or standard output) once it listens, serves one
// connection (or N, one after another, each a modem just powered on; the
// fail-once fault is silent on the first) until the far end closes it or
// the time limit passes, then writes its report after each (the "key value" lines of docs/modem-sim.md, and what
// it measured of the code stream, its processor time) and exits 0. The images it expects are
// the ones the flx build carries.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <fstream>
#include <string>
#include <vector>

#include "pc/clock.h"
#include "monitor.h"
#include "carried_images.h"
#include "payload/payload.h"
#include "settings.h"

namespace {

using host::nanos;

constexpr std::uint8_t erased_status = 22, good_verdict = 20, xoff = 0x13, xon = 0x11;

// The modem's timed events (a record programmed, every 2 ms while it
// streams) run late by at most this much, so that several share a wake;
// what comes in wakes it at once and is taken at once, and what it sends
// goes out at once (an XOFF as its buffer reaches the mark). Late, an event
// still runs at its own virtual time: only what it sends (an XON) leaves
// later.
constexpr nanos event_allowance = 1'000'000;

// The code stream as the modem saw it: from its second "erased" status to
// the last byte before its second verdict, and the time it held XOFF.
struct stream_figures {
    int erased_sent = 0, verdicts_sent = 0;
    bool in_code = false;
    nanos start = 0, last_byte = 0, paused = 0, xoff_at = -1;
    std::size_t bytes = 0;

    void sent(std::uint8_t b, nanos t) {
        if (b == erased_status && ++erased_sent == 2) {
            in_code = true;
            start = last_byte = t;
        } else if (in_code && b == xoff && xoff_at < 0) {
            xoff_at = t;
        } else if (in_code && b == xon && xoff_at >= 0) {
            paused += t - xoff_at;
            xoff_at = -1;
        } else if (in_code && b == good_verdict) {
            in_code = false;
        }
    }
    void received(nanos t) {
        if (!in_code) return;
        ++bytes;
        last_byte = t;
    }
    std::string text() const {
        if (bytes == 0) return "line_code_stream none\n";
        const double seconds = (last_byte - start) / 1e9, held = paused / 1e9;
        const double busy = seconds - held;
        char line[200];
        std::snprintf(line, sizeof line,
                      "line_code_stream bytes %zu seconds %.3f xoff_held %.3f bytes_per_second %.0f\n", bytes,
                      seconds, held, busy > 0 ? bytes / busy : 0.0);
        return line;
    }
};

// The connection as the monitor's link: a byte goes out when its time has
// come; the far end has it then.
struct tcp_link : sim::link {
    host::clock& clock;
    int fd = -1;
    nanos free = 0;
    std::deque<std::pair<nanos, std::uint8_t>> out;
    stream_figures* figures = nullptr;

    explicit tcp_link(host::clock& c) : clock(c) {}
    nanos transmit(std::uint8_t byte, std::uint32_t, nanos not_before) override {
        free = std::max({free, not_before, clock.now()});
        out.push_back({free, byte});
        return free;
    }
    void listen(std::uint32_t) override {}  // every byte is taken as it comes
    // Writes what is due; false when the connection is gone.
    bool flush() {
        std::string due;
        while (!out.empty() && out.front().first <= clock.now()) {
            figures->sent(out.front().second, out.front().first);
            due += static_cast<char>(out.front().second);
            out.pop_front();
        }
        std::size_t done = 0;
        while (done < due.size()) {
            ssize_t n = ::send(fd, due.data() + done, due.size() - done, MSG_NOSIGNAL);
            if (n <= 0) return false;
            done += static_cast<std::size_t>(n);
        }
        return true;
    }
};

// The processor time of the program so far, for benchmarks of many at once.
std::string cpu_text() {
    rusage u{};
    ::getrusage(RUSAGE_SELF, &u);
    char line[120];
    std::snprintf(line, sizeof line, "modem_cpu user %.3f sys %.3f\n", u.ru_utime.tv_sec + u.ru_utime.tv_usec / 1e6,
                  u.ru_stime.tv_sec + u.ru_stime.tv_usec / 1e6);
    return line;
}

[[noreturn]] void usage(const std::string& why) {
    std::fprintf(stderr,
                 "flx_modem_tcp: %s\n"
                 "usage: flx_modem_tcp [--port N] [--port-file PATH] [--fault NAME] [--set n=v,...]\n"
                 "                     [--report PATH] [--time-limit SECONDS] [--connections N]\n",
                 why.c_str());
    std::exit(2);
}

}  // namespace

int main(int argc, char** argv) {
    int port = 0;
    std::string port_file, report_path, fault_name, set_list;
    double time_limit = 0;
    int connections = 1;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        auto value = [&]() -> std::string {
            if (i + 1 >= argc) usage(arg + " needs a value");
            return argv[++i];
        };
        if (arg == "--port") port = std::atoi(value().c_str());
        else if (arg == "--port-file") port_file = value();
        else if (arg == "--report") report_path = value();
        else if (arg == "--fault") fault_name = value();
        else if (arg == "--set") set_list = value();
        else if (arg == "--time-limit") time_limit = std::atof(value().c_str());
        else if (arg == "--connections") connections = std::max(1, std::atoi(value().c_str()));
        else usage("unknown argument " + arg);
    }
    sim::settings s;
    if (!fault_name.empty()) {
        auto f = sim::parse_fault(fault_name);
        if (!f) usage("no such fault " + fault_name + "; the faults are:\n  " + sim::fault_names());
        s = sim::settings::for_fault(*f);
    }
    if (!set_list.empty()) {
        std::string err = s.assign(set_list);
        if (!err.empty()) usage(err + "; the settings are:\n" + sim::setting_names());
    }

    int listener = ::socket(AF_INET, SOCK_STREAM, 0);
    int one = 1;
    ::setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<std::uint16_t>(port));
    if (::bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(listener, 1) != 0) {
        std::fprintf(stderr, "flx_modem_tcp: cannot listen on 127.0.0.1:%d: %s\n", port, std::strerror(errno));
        return 1;
    }
    socklen_t n = sizeof a;
    ::getsockname(listener, reinterpret_cast<sockaddr*>(&a), &n);
    {
        const std::string text = std::to_string(ntohs(a.sin_port)) + "\n";
        if (port_file.empty()) {
            std::fputs(text.c_str(), stdout);
            std::fflush(stdout);
        } else {
            const std::string temporary = port_file + ".tmp";
            std::ofstream(temporary) << text;
            std::rename(temporary.c_str(), port_file.c_str());  // whole, or not at all
        }
    }

    const auto wall_start = std::chrono::steady_clock::now();
    auto wall = [&] {
        return static_cast<nanos>(
            std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - wall_start).count());
    };
    const nanos limit = time_limit > 0 ? static_cast<nanos>(time_limit * 1e9) : 0;
    auto past_limit = [&] { return limit > 0 && wall() > limit; };

    for (int connection = 1; connection <= connections; ++connection) {
        int fd = -1;
        while (fd < 0 && !past_limit()) {
            pollfd p{listener, POLLIN, 0};
            if (::poll(&p, 1, 100) > 0) fd = ::accept(listener, nullptr, nullptr);
        }
        if (connection == connections) ::close(listener);
        s.first_try = connection == 1;

        host::clock clock;
        tcp_link line(clock);
        stream_figures figures;
        line.fd = fd;
        line.figures = &figures;
        sim::monitor modem(clock, line, s, sim::carried_images());
        std::string ending = fd < 0 ? "no-connection" : "closed";
        if (fd >= 0) {
            ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
            for (;;) {
                if (past_limit()) {
                    ending = "time-limit";
                    break;
                }
                clock.advance(std::max<nanos>(0, wall() - clock.now()));
                if (!line.flush()) break;
                nanos next = limit > 0 ? limit : wall() + 1'000'000'000;
                if (auto e = clock.next_event()) next = std::min(next, *e + event_allowance);
                if (!line.out.empty()) next = std::min(next, line.out.front().first);
                const nanos wait = std::max<nanos>(0, next - wall());
                pollfd p{fd, POLLIN, 0};
                const timespec ts{static_cast<time_t>(wait / 1'000'000'000), static_cast<long>(wait % 1'000'000'000)};
                if (::ppoll(&p, 1, &ts, nullptr) <= 0) continue;
                // All that came, at the time it is taken: what came in one
                // write of the far end is one batch.
                std::uint8_t buf[16384];
                ssize_t got = ::recv(fd, buf, sizeof buf, MSG_DONTWAIT);
                if (got == 0 || (got < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) break;
                if (got < 0) continue;
                clock.advance(std::max<nanos>(0, wall() - clock.now()));
                for (ssize_t k = 0; k < got; ++k) {
                    figures.received(clock.now());
                    modem.received(buf[k], 0);
                }
            }
            ::close(fd);
        }

        const std::string report = "modem_line tcp, no bit rate travels\nmodem_ending " + ending + "\n" +
                                   (connections > 1 ? "modem_connection " + std::to_string(connection) + "\n" : "") +
                                   modem.report().text() + figures.text() + cpu_text();
        if (report_path.empty()) {
            std::fputs(report.c_str(), stdout);
        } else {
            const std::string temporary = report_path + ".tmp";
            std::ofstream(temporary) << report;
            std::rename(temporary.c_str(), report_path.c_str());
        }
        if (fd < 0) break;
    }
    return 0;
}
