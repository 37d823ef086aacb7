// Whole downloads of the flx program over real lines in real time, into the
// simulated modem in a program of its own: over a pseudo-terminal
// (flx_modem_peer) at 115200 and 57600 bps, over TCP into the simulator's
// TCP program (flx_modem_tcp), and through ser2net, a serial-over-TCP
// server, in front of a pseudo-terminal that the modem holds, as a user with
// a networked serial port would run it. Each prints the wall time against
// the line time of everything sent and the fixed waits of both ends. About
// 40 s a run at 115200 bps, 65 s at 57600.
//
//   build/tests/bench_real_lines [pty115200] [pty57600] [tcp] [ser2net]
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "child_process.h"
#include "modem_peer_process.h"
#include "modem_report.h"
#include "run_flx.h"
#include "tcp_relay.h"

namespace {

using flxtest::field_number;

constexpr double tick_s = 65536.0 / 1193182.0;

void report(const char* what, const std::string& rate, const flxtest::flx_run& r, double wall,
            const std::map<std::string, std::string>& modem) {
    // FLX's own waits: settle 12, reset 23, two sync drains of 2. The
    // simulated modem's: echo (300 ms where no bit rate travels) and erase 9
    // per handshake, verdict 9 per stage.
    const double flx_waits = (12 + 23 + 2 * 2) * tick_s;
    const double modem_waits = 2 * (0.3 + 9 * tick_s) + 2 * 9 * tick_s;
    long loader = field_number(modem, "modem_loader", "bytes"), code = field_number(modem, "modem_code", "bytes");
    double bits = (loader + code + 2 * 14) * 10.0;
    double line = bits / std::stod(rate);
    std::printf("%-28s %7s  exit %3d  flash %-7s  wall %6.2f s  line %6.2f s  FLX waits %4.2f s  modem waits %4.2f s"
                "  rest %5.2f s  XOFF %ld\n",
                what, rate.c_str(), r.exit_code, flxtest::field(modem, "modem_flash", "?").c_str(),
                wall, line, flx_waits, modem_waits, wall - line - flx_waits - modem_waits,
                field_number(modem, "modem_loader", "xoff") + field_number(modem, "modem_code", "xoff"));
    std::fflush(stdout);
}

void download(const char* what, const std::string& kind, const std::string& rate) {
    flxtest::modem_peer peer(kind, {"--set", "buffer_size=16384"});
    auto t0 = std::chrono::steady_clock::now();
    flxtest::flx_run r = flxtest::run_flx({"/p", "/q", "/b=" + rate}, "", flxtest::flx_binary(), "",
                                          {{"FLX_COM2", peer.line()}, {"FLX_WALL_LIMIT", "300"}});
    double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    report(what, rate, r, wall, peer.finish());
}

void through_ser2net() {
    flxtest::modem_peer peer("pty", {"--set", "buffer_size=16384"});
    int port = flxtest::free_tcp_port();
    // ser2net deletes its pid file as it ends: never name /dev/null here.
    std::string pid_file = flxtest::make_temp_dir() + "/ser2net.pid";
    pid_t server = ::fork();
    if (server == 0) {
        std::string accepter = "  accepter: tcp,127.0.0.1," + std::to_string(port);
        std::string connector = "  connector: serialdev," + peer.line() + ",115200n81,local";
        ::execlp("ser2net", "ser2net", "-n", "-u", "-P", pid_file.c_str(), "-Y", "connection: &flx", "-Y",
                 accepter.c_str(), "-Y", connector.c_str(), static_cast<char*>(nullptr));
        std::perror("ser2net (apt-get install ser2net)");
        ::_exit(127);
    }
    if (!flxtest::wait_for_listener(port)) {
        std::printf("ser2net, pseudo-terminal: ser2net did not listen on %d\n", port);
        flxtest::end_child(server);
        return;
    }
    ::usleep(200000);  // and let go of that probing connection
    auto t0 = std::chrono::steady_clock::now();
    flxtest::flx_run r = flxtest::run_flx({"/p", "/q", "/b=115200"}, "", flxtest::flx_binary(), "",
                                          {{"FLX_COM2", "tcp:127.0.0.1:" + std::to_string(port)},
                                           {"FLX_WALL_LIMIT", "300"}});
    double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    flxtest::end_child(server);
    report("ser2net, pseudo-terminal", "115200", r, wall, peer.finish());
    if (r.exit_code != 0) std::printf("  flx said: %s\n", r.err.c_str());
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> which(argv + 1, argv + argc);
    if (which.empty()) which = {"pty115200", "pty57600", "tcp", "ser2net"};
    std::printf("whole downloads over real lines, /q, in real time (wall seconds; line: 10 bits a byte sent)\n");
    for (const std::string& w : which) {
        if (w == "pty115200") download("pseudo-terminal", "pty", "115200");
        else if (w == "pty57600") download("pseudo-terminal", "pty", "57600");
        else if (w == "tcp") download("TCP, flx_modem_tcp", "modem-tcp", "115200");
        else if (w == "ser2net") through_ser2net();
        else std::fprintf(stderr, "bench_real_lines: no run named %s\n", w.c_str());
    }
}
