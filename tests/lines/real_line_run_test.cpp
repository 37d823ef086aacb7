// flx on real lines in real time, against the simulated modem in a program
// of its own (flx_modem_peer) behind a pseudo-terminal or a loopback TCP
// port. A pseudo-terminal stands in for a serial device: its termios shows
// the bit rates flx sets, but it has no modem control lines (DTR and RTS
// cannot be seen) and no bit rate limits how fast its bytes go.
//
// Each run is short (the loader stage, or a line lost in it) except one
// whole download over a pseudo-terminal; the benchmark bench_real_lines runs
// the others (TCP, ser2net) and prints their times.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <map>
#include <memory>
#include <string>

#include "modem_peer_process.h"
#include "modem_report.h"
#include "run_flx.h"

namespace {

using flxtest::read_file;

using flxtest::flx_run;
using flxtest::modem_peer;
using env = std::map<std::string, std::string>;

// The machine handed back: the UART's vector and int 1Ch as before the
// program, IRQ 3 masked again.
void expect_machine_handed_back(const flx_run& r) {
    EXPECT_EQ(r.report.vectors.count(0x1C) ? r.report.vectors.at(0x1C).find("program") : std::string::npos,
              std::string::npos);
    ASSERT_TRUE(r.report.vectors.count(0x0B));
    EXPECT_NE(r.report.vectors.at(0x0B).find("bios_unexpected_irq"), std::string::npos) << r.report.vectors.at(0x0B);
    EXPECT_NE(r.report.number("pic_imr", 16) & 0x08, 0);
}


// The device as flx must leave it for the next program: not exclusive (a
// user who is not root could not open it again), and no lock file of flx's.
void expect_device_released(const std::string& device) {
    int fd = ::open(device.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    ASSERT_GE(fd, 0) << device;
    int exclusive = -1;
    ASSERT_EQ(::ioctl(fd, TIOCGEXCL, &exclusive), 0);
    ::close(fd);
    EXPECT_EQ(exclusive, 0) << device << " is left exclusive (TIOCEXCL)";
    std::string name = device.substr(device.rfind('/') + 1);
    EXPECT_NE(::access(("/run/lock/LCK.." + name).c_str(), F_OK), 0) << "lock file left behind";
    // As a user who is not root (root opens an exclusive device all the same).
    if (::geteuid() != 0) return;
    ::chmod(device.c_str(), 0666);
    pid_t child = ::fork();
    if (child == 0) {
        if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(3);
        int d = ::open(device.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
        ::_exit(d >= 0 ? 0 : errno == EBUSY ? 1 : 2);
    }
    int st = 0;
    ::waitpid(child, &st, 0);
    EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0) << "another user cannot open " << device << ": "
                                                      << (WEXITSTATUS(st) == 1 ? "busy" : "other");
}

std::string lock_file_of(const std::string& device) {
    return "/run/lock/LCK.." + device.substr(device.rfind('/') + 1);
}

std::string pid_text(pid_t pid) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "%10d\n", static_cast<int>(pid));
    return buf;
}

// The loader stage over each kind of line: the modem damages one cell of
// the loader, so the run ends at its verdict (25) after the whole handshake,
// the erase and the loader stream, about 3 s in real time. Over TCP the
// simulator's own TCP program answers.
TEST(RealLines, TheLoaderStageRunsOverAPseudoTerminalAndOverTcp) {
    for (const char* kind : {"pty", "modem-tcp"}) {
        SCOPED_TRACE(kind);
        // Room in the modem's buffer for a loaded test machine (modem_peer.cpp).
        modem_peer peer(kind, {"--fault", "bad-crc", "--set", "fault_in=loader,buffer_size=16384"});
        std::string trace = flxtest::make_temp_dir() + "/trace.txt";
        flx_run r = flxtest::run_flx({"/p", "/q", "/b=115200"}, "", flxtest::flx_binary(), "",
                                     {{"FLX_COM2", peer.line()}, {"FLX_TRACE", trace}});
        auto modem = peer.finish();
        EXPECT_EQ(r.exit_code, 25) << r.err;
        EXPECT_EQ(r.report.fields["ending"], "program");
        EXPECT_NE(r.err.find("COM2: " + peer.line()), std::string::npos) << r.err;
        EXPECT_EQ(modem["modem_handshake_1"], "rate 0 sync C3 entry 02 3C 5A accepted");
        EXPECT_EQ(modem["modem_loader"].rfind("bytes 6187 records 297 verdict 25 image differs", 0), 0u)
            << modem["modem_loader"];
        expect_machine_handed_back(r);
        // The trace shows every byte and the stage as the bytes tell it.
        std::string t = read_file(trace);
        EXPECT_NE(t.find("COM2  out   115200  1B  ESC\n"), std::string::npos);
        EXPECT_NE(t.find("COM2  out    19200  C3"), std::string::npos) << "the sync byte at 19200";
        EXPECT_NE(t.find("COM2  in      9600  C3"), std::string::npos) << "its echo at 9600";
        EXPECT_NE(t.find("# 6201 bytes out, "), std::string::npos) << "probe, sync, entry, loader";
        EXPECT_NE(t.find("#   handshake 1 at 115200 bps: probe "), std::string::npos);
        EXPECT_NE(t.find("identification E2 0D 00 01, entry 02 3C 5A"), std::string::npos);
        EXPECT_NE(t.find("#     image 6187 bytes from "), std::string::npos);
        EXPECT_NE(t.find("#     answer 25 at "), std::string::npos);
        if (std::string(kind) == "pty") {
            // How the device was set up: a pseudo-terminal has no low-latency setting.
            EXPECT_NE(t.find("# COM2 " + peer.line() + ": lock file: " + lock_file_of(peer.line()) + "\n"),
                      std::string::npos) << t.substr(0, 600);
            EXPECT_NE(t.find("# COM2 " + peer.line() + ": low latency: the device has no such setting ("),
                      std::string::npos) << t.substr(0, 600);
        }
    }
}

// The loader stage through ser2net, a serial-over-TCP server, in front of a
// pseudo-terminal that the modem holds, as a user with a networked serial
// port would run it: flx connects over TCP, ser2net passes the bytes on.
bool have_ser2net() { return ::system("command -v ser2net >/dev/null 2>&1") == 0; }

// ser2net, a serial-over-TCP server, on a free loopback port in front of
// `device`, listening once it is made.
struct ser2net_server {
    pid_t pid = -1;
    std::string port;
    bool listening = false;

    explicit ser2net_server(const std::string& device) {
        int s = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        if (::bind(s, reinterpret_cast<sockaddr*>(&a), len) != 0) return;
        ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &len);
        ::close(s);
        port = std::to_string(ntohs(a.sin_port));
        // ser2net deletes its pid file as it ends: never name /dev/null here.
        std::string pid_file = flxtest::make_temp_dir() + "/ser2net.pid";
        pid = ::fork();
        if (pid == 0) {
            std::string accepter = "  accepter: tcp,127.0.0.1," + port;
            std::string connector = "  connector: serialdev," + device + ",115200n81,local";
            int null = ::open("/dev/null", O_WRONLY);
            ::dup2(null, 1);
            ::dup2(null, 2);
            ::execlp("ser2net", "ser2net", "-n", "-u", "-P", pid_file.c_str(), "-Y", "connection: &flx", "-Y",
                     accepter.c_str(), "-Y", connector.c_str(), static_cast<char*>(nullptr));
            ::_exit(127);
        }
        // Until it listens: a connection that is taken.
        for (int i = 0; i < 100 && !listening; ++i) {
            int c = ::socket(AF_INET, SOCK_STREAM, 0);
            listening = ::connect(c, reinterpret_cast<sockaddr*>(&a), len) == 0;
            ::close(c);
            if (!listening) ::usleep(50000);
        }
        ::usleep(200000);  // and let go of that probing connection
    }
    ~ser2net_server() {
        if (pid > 0) {
            ::kill(pid, SIGTERM);
            ::waitpid(pid, nullptr, 0);
        }
    }
    std::string line() const { return "tcp:127.0.0.1:" + port; }
};

TEST(RealLines, TheLoaderStageThroughSer2net) {
    if (!have_ser2net()) GTEST_SKIP() << "ser2net is not installed (scripts/test installs it)";
    modem_peer peer("pty", {"--fault", "bad-crc", "--set", "fault_in=loader"});
    flx_run r;
    {
        ser2net_server server(peer.line());
        ASSERT_TRUE(server.listening) << "ser2net did not listen on " << server.port;
        r = flxtest::run_flx({"/p", "/q", "/b=115200"}, "", flxtest::flx_binary(), "", {{"FLX_COM2", server.line()}});
    }
    auto modem = peer.finish();
    EXPECT_EQ(r.exit_code, 25) << r.err;
    EXPECT_EQ(modem["modem_handshake_1"], "rate 0 sync C3 entry 02 3C 5A accepted");
    EXPECT_EQ(modem["modem_loader"].rfind("bytes 6187 records 297 verdict 25 image differs", 0), 0u)
        << modem["modem_loader"];
    expect_machine_handed_back(r);
}

// A run that ends at once (FLX's usage, /?) has opened, locked and made the
// device exclusive all the same: it gives all of it back.
TEST(RealLines, TheDeviceIsGivenBackAsItWasFound) {
    modem_peer peer("pty");
    flx_run r = flxtest::run_flx({"/?"}, "", flxtest::flx_binary(), "", {{"FLX_COM2", peer.line()}});
    EXPECT_NE(r.err.find("COM2: " + peer.line()), std::string::npos) << r.err;
    expect_device_released(peer.line());
}

// Serial terminals lock a device with a UUCP lock file: one of a live
// process makes the device busy (refused, 250), under flx's own name for it
// (LCK..N for /dev/pts/N) as under minicom's (LCK..pts_N); one of a process
// that is gone is stale, removed, and the run goes on.
TEST(RealLines, AUucpLockFileOfALiveProcessMakesTheDeviceBusyAStaleOneIsRemoved) {
    if (::access("/run/lock", W_OK) != 0) GTEST_SKIP() << "/run/lock cannot be written here";
    modem_peer peer("pty");
    std::string own = lock_file_of(peer.line());
    ASSERT_EQ(peer.line().rfind("/dev/pts/", 0), 0u) << peer.line();
    std::string minicoms = "/run/lock/LCK..pts_" + peer.line().substr(9);
    pid_t dead = ::fork();
    if (dead == 0) ::_exit(0);
    ::waitpid(dead, nullptr, 0);
    struct lock_case {
        const char* name;
        std::string lock;
        pid_t holder;
        bool busy;
    };
    for (const lock_case& c : {lock_case{"live", own, ::getpid(), true},
                               lock_case{"live, as minicom names it", minicoms, ::getpid(), true},
                               lock_case{"gone", own, dead, false}}) {
        SCOPED_TRACE(c.name);
        std::ofstream(c.lock) << pid_text(c.holder);
        flx_run r = flxtest::run_flx({"/?"}, "", flxtest::flx_binary(), "", {{"FLX_COM2", peer.line()}});
        if (c.busy) {
            EXPECT_EQ(r.exit_code, 250) << r.err;
            EXPECT_EQ(r.report.fields["ending"], "refused");
            EXPECT_NE(r.err.find("busy"), std::string::npos) << r.err;
            EXPECT_NE(r.err.find("process " + std::to_string(c.holder) + " holds the lock file " + c.lock),
                      std::string::npos) << r.err;
            EXPECT_EQ(read_file(c.lock), pid_text(c.holder)) << "left alone";
        } else {
            EXPECT_NE(r.exit_code, 250) << r.err;
            EXPECT_NE(r.err.find("a stale lock file " + c.lock), std::string::npos) << r.err;
            EXPECT_NE(::access(c.lock.c_str(), F_OK), 0) << "removed, and flx's own removed at exit";
        }
        ::unlink(c.lock.c_str());
    }
}

// A flx of its own with pipes on its standard streams: the test waits for
// what it prints before it acts on the run.
struct running_flx {
    pid_t pid = -1;
    int in = -1, out = -1, err = -1;
    std::string out_text, err_text;

    running_flx(const std::vector<std::string>& args, const env& vars) {
        int i[2], o[2], e[2];
        if (::pipe(i) != 0 || ::pipe(o) != 0 || ::pipe(e) != 0) return;
        std::string binary = flxtest::flx_binary();
        pid = ::fork();
        if (pid == 0) {
            ::dup2(i[0], 0);
            ::dup2(o[1], 1);
            ::dup2(e[1], 2);
            for (int fd : {i[0], i[1], o[0], o[1], e[0], e[1]}) ::close(fd);
            ::setenv("FLX_NO_TERMINAL", "1", 1);
            ::setenv("FLX_WALL_LIMIT", "60", 1);
            for (const auto& [k, v] : vars) ::setenv(k.c_str(), v.c_str(), 1);
            std::vector<char*> argv{binary.data()};
            std::vector<std::string> copy = args;
            for (std::string& a : copy) argv.push_back(a.data());
            argv.push_back(nullptr);
            ::execv(binary.c_str(), argv.data());
            ::_exit(127);
        }
        ::close(i[0]);
        ::close(o[1]);
        ::close(e[1]);
        in = i[1];  // kept open: a key can always still come
        out = o[0];
        err = e[0];
    }
    // Reads both outputs until standard output (or error) holds `text`
    // (20 s at most).
    bool wait_for_output(const std::string& text) { return wait_for(out_text, text); }
    bool wait_for_error(const std::string& text) { return wait_for(err_text, text); }
    // Reads both outputs to their end and waits for the process; its status.
    int finish() {
        while (read_some(20000)) {
        }
        int st = 0;
        ::waitpid(pid, &st, 0);
        ::close(in);
        return st;
    }

private:
    using nanos_t = long long;
    bool wait_for(const std::string& in_text, const std::string& text) {
        nanos_t give_up = now() + 20'000'000'000;
        while (in_text.find(text) == std::string::npos && now() < give_up) {
            if (!read_some(100)) break;
        }
        return in_text.find(text) != std::string::npos;
    }
    static nanos_t now() {
        timespec t{};
        ::clock_gettime(CLOCK_MONOTONIC, &t);
        return t.tv_sec * 1'000'000'000LL + t.tv_nsec;
    }
    // False when both outputs have ended.
    bool read_some(int timeout_ms) {
        pollfd p[2] = {{out, POLLIN, 0}, {err, POLLIN, 0}};
        if (out < 0 && err < 0) return false;
        if (::poll(p, 2, timeout_ms) <= 0) return out >= 0 || err >= 0;
        char buf[4096];
        for (int k = 0; k < 2; ++k) {
            int& fd = k == 0 ? out : err;
            if (fd < 0 || !(p[k].revents & (POLLIN | POLLHUP))) continue;
            ssize_t n = ::read(fd, buf, sizeof buf);
            if (n > 0) (k == 0 ? out_text : err_text).append(buf, static_cast<std::size_t>(n));
            else {
                ::close(fd);
                fd = -1;
            }
        }
        return out >= 0 || err >= 0;
    }
};

// SIGINT, SIGTERM and SIGHUP end a run as a run, wherever it waits: in a
// handshake with a silent modem (on the emulated PC's own simulator and
// behind a pseudo-terminal) and for a key at the confirmation, with standard
// input open and silent. Exit code 128 + the signal, the report with ending
// "signal", the trace with its summary, a word on standard error with the
// stage, and the device given back.
TEST(RealLines, AStopSignalEndsTheRunAsARunWhereverItWaits) {
    struct stop_case {
        const char* name;
        const char* line;  // "sim" or "pty"
        bool confirm;      // waits at the confirmation, else in the handshake
    };
    const stop_case cases[] = {{"sim", "sim", false}, {"pty", "pty", false}, {"confirm", "sim", true}};
    for (const stop_case& c : cases) {
        for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
            SCOPED_TRACE(std::string(c.name) + " " + strsignal(sig));
            std::unique_ptr<modem_peer> peer;
            env vars{{"FLX_PACING", "real"}};
            if (std::string(c.line) == "pty") {
                peer = std::make_unique<modem_peer>("pty", std::vector<std::string>{"--silent"});
                vars["FLX_COM2"] = peer->line();
            } else {
                vars["FLX_MODEM"] = "silent";
            }
            std::string dir = flxtest::make_temp_dir();
            vars["FLX_REPORT"] = dir + "/report.txt";
            vars["FLX_TRACE"] = dir + "/trace.txt";
            std::vector<std::string> args{"/b=115200"};
            if (!c.confirm) args.push_back("/p");
            running_flx flx(args, vars);
            ASSERT_GT(flx.pid, 0);
            ASSERT_TRUE(flx.wait_for_output(c.confirm ? "Current Settings" : "Looking for modem..."))
                << flx.out_text << flx.err_text;
            if (peer) {
                // Held while flx runs: its lock file, exclusive.
                EXPECT_EQ(read_file(lock_file_of(peer->line())), pid_text(flx.pid));
                // Root opens it all the same and asks; another user's open is refused.
                int fd = ::open(peer->line().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
                int exclusive = fd < 0 && errno == EBUSY ? 1 : -1;
                if (fd >= 0) ::ioctl(fd, TIOCGEXCL, &exclusive);
                if (fd >= 0) ::close(fd);
                EXPECT_EQ(exclusive, 1);
            }
            ::kill(flx.pid, sig);
            int st = flx.finish();
            ASSERT_TRUE(WIFEXITED(st)) << "ended by the signal itself: " << st;
            EXPECT_EQ(WEXITSTATUS(st), 128 + sig);
            flxtest::machine_report report = flxtest::parse_report(read_file(dir + "/report.txt"));
            EXPECT_EQ(report.fields["ending"], "signal");
            EXPECT_EQ(report.fields["exit"], std::to_string(128 + sig));
            std::string t = read_file(dir + "/trace.txt");
            EXPECT_NE(t.find("# summary"), std::string::npos);
            std::string said = std::string("flx: the run was stopped by SIG") +
                               (sig == SIGINT ? "INT" : sig == SIGTERM ? "TERM" : "HUP") + " ";
            EXPECT_NE(flx.err_text.find(said), std::string::npos) << flx.err_text;
            if (c.confirm) {
                EXPECT_NE(flx.err_text.find("while the settings waited for confirmation"), std::string::npos)
                    << flx.err_text;
                EXPECT_NE(flx.err_text.find("nothing was sent to the modem"), std::string::npos) << flx.err_text;
            } else {
                EXPECT_NE(flx.err_text.find("in a handshake with the modem"), std::string::npos) << flx.err_text;
                EXPECT_NE(flx.err_text.find("the modem may hold a partial image: run flx again"), std::string::npos)
                    << flx.err_text;
            }
            if (peer) expect_device_released(peer->line());
        }
    }
}

// A serial server that cannot open its device sends why and closes: flx
// shows that text with the line lost, at once (the run is then stopped).
TEST(RealLines, ASerialServerThatCannotOpenItsDeviceHasItsWordsShownWithTheLineLost) {
    if (!have_ser2net()) GTEST_SKIP() << "ser2net is not installed (scripts/test installs it)";
    ser2net_server server("/dev/flx-no-such-device");
    ASSERT_TRUE(server.listening) << "ser2net did not listen on " << server.port;
    running_flx flx({"/p", "/q"}, {{"FLX_COM2", server.line()}});
    ASSERT_GT(flx.pid, 0);
    bool said = flx.wait_for_error("it is silent from now on");
    ::kill(flx.pid, SIGTERM);
    flx.finish();
    EXPECT_TRUE(said) << flx.err_text;
    EXPECT_NE(flx.err_text.find("flx: COM2: the line to " + server.line() +
                                " was lost (the far end closed the connection, after it sent \"Device open failure: "),
              std::string::npos) << flx.err_text;
}

// A trace whose folder is removed during the run is lost: flx says so at exit.
TEST(RealLines, ATraceWhoseFolderWasRemovedDuringTheRunIsSaidLost) {
    std::string dir = flxtest::make_temp_dir() + "/traces";
    ASSERT_EQ(::mkdir(dir.c_str(), 0700), 0);
    running_flx flx({"/b=115200"}, {{"FLX_TRACE", dir + "/trace.txt"}});
    ASSERT_TRUE(flx.wait_for_output("Current Settings")) << flx.err_text;
    ASSERT_EQ(::system(("rm -rf '" + dir + "'").c_str()), 0);
    ::kill(flx.pid, SIGTERM);
    flx.finish();
    EXPECT_NE(flx.err_text.find("flx: the wire trace " + dir + "/trace.txt was removed during the run"),
              std::string::npos) << flx.err_text;
}

// A stop signal while flx still connects (a server that does not answer:
// here one whose queue of connections is full) ends the run at once as a
// run, not 10 s later as a refused line.
TEST(RealLines, AStopSignalWhileALineConnectsEndsTheRunAtOnce) {
    // Close-on-exec, so that a socket flx holds is flx's own.
    int server = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    ASSERT_EQ(::bind(server, reinterpret_cast<sockaddr*>(&a), len), 0);
    ASSERT_EQ(::listen(server, 0), 0);
    ::getsockname(server, reinterpret_cast<sockaddr*>(&a), &len);
    std::vector<int> fill;
    for (int i = 0; i < 3; ++i) {
        int c = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        ::connect(c, reinterpret_cast<sockaddr*>(&a), len);
        fill.push_back(c);
    }
    ::usleep(100000);
    std::string dir = flxtest::make_temp_dir();
    running_flx flx({"/p", "/q"}, {{"FLX_COM2", "tcp:127.0.0.1:" + std::to_string(ntohs(a.sin_port))},
                                   {"FLX_REPORT", dir + "/report.txt"}});
    ASSERT_GT(flx.pid, 0);
    // Until flx (after the exec) has its socket: it connects from then on.
    bool connecting = false;
    for (int i = 0; i < 400 && !connecting; ++i) {
        char exe[512] = "";
        ssize_t k = ::readlink(("/proc/" + std::to_string(flx.pid) + "/exe").c_str(), exe, sizeof exe - 1);
        if (k <= 0 || std::string(exe, k) != flxtest::flx_binary()) {
            ::usleep(10000);
            continue;
        }
        std::string fds = "/proc/" + std::to_string(flx.pid) + "/fd/";
        for (int fd = 3; fd < 64 && !connecting; ++fd) {
            char target[128] = "";
            ssize_t n = ::readlink((fds + std::to_string(fd)).c_str(), target, sizeof target - 1);
            connecting = n > 0 && std::string(target, n).rfind("socket:", 0) == 0;
        }
        if (!connecting) ::usleep(10000);
    }
    ASSERT_TRUE(connecting);
    ::kill(flx.pid, SIGINT);
    int st = flx.finish();
    for (int c : fill) ::close(c);
    ::close(server);
    ASSERT_TRUE(WIFEXITED(st)) << st;
    EXPECT_EQ(WEXITSTATUS(st), 128 + SIGINT) << flx.err_text << "(250: refused when the connection timed out)";
    EXPECT_EQ(flxtest::parse_report(read_file(dir + "/report.txt")).fields["ending"], "signal");
    EXPECT_NE(flx.err_text.find("flx: the run was stopped by SIGINT before the program started"), std::string::npos)
        << flx.err_text;
    EXPECT_NE(flx.err_text.find("nothing was sent to the modem"), std::string::npos) << flx.err_text;
}

// A run that is killed from outside leaves its trace up to shortly before
// the kill: the trace is written as the run goes.
TEST(RealLines, AKilledRunLeavesItsTraceSoFar) {
    modem_peer peer("pty");
    std::string trace = flxtest::make_temp_dir() + "/trace.txt";
    std::string binary = flxtest::flx_binary();
    pid_t flx = ::fork();
    if (flx == 0) {
        int null = ::open("/dev/null", O_RDWR);
        for (int fd : {0, 1, 2}) ::dup2(null, fd);
        ::setenv("FLX_COM2", peer.line().c_str(), 1);
        ::setenv("FLX_TRACE", trace.c_str(), 1);
        ::setenv("FLX_NO_TERMINAL", "1", 1);
        ::execl(binary.c_str(), "flx", "/p", "/q", "/b=115200", static_cast<char*>(nullptr));
        ::_exit(127);
    }
    // The first probe, sync and stage entry and the whole loader: the loader
    // ends about 2.5 s in, the trace is written 2 s behind. Killed once the
    // trace holds them (a minute at most), long before the run's end.
    const std::size_t loader_outs = 14 + 6187;
    auto outs_in = [](const std::string& t) {
        std::size_t outs = 0;
        for (std::size_t at = t.find("  out  "); at != std::string::npos; at = t.find("  out  ", at + 1)) ++outs;
        return outs;
    };
    for (int i = 0; i < 600 && outs_in(read_file(trace)) < loader_outs; ++i) ::usleep(100000);
    ::kill(flx, SIGKILL);
    ::waitpid(flx, nullptr, 0);
    peer.finish();
    std::string t = read_file(trace);
    EXPECT_EQ(t.rfind("# flx wire trace", 0), 0u);
    EXPECT_GE(outs_in(t), loader_outs) << t.substr(t.size() > 400 ? t.size() - 400 : 0);
    EXPECT_EQ(t.find("# summary"), std::string::npos);
}

// A peer that goes away in the middle of the loader: flx says so, the line
// is silent from then on, and FLX's own time limit ends the run with its
// status (no verdict: 13) and gives the machine back.
TEST(RealLines, ALineLostInTheMiddleGoesSilentAndFlxEndsWithItsOwnStatus) {
    for (const char* kind : {"pty", "tcp"}) {
        SCOPED_TRACE(kind);
        modem_peer peer(kind, {"--close-after", "3000"});
        std::string trace = flxtest::make_temp_dir() + "/trace.txt";
        flx_run r = flxtest::run_flx({"/p", "/q", "/b=115200"}, "", flxtest::flx_binary(), "",
                                     {{"FLX_COM2", peer.line()}, {"FLX_TRACE", trace}});
        auto modem = peer.finish();
        EXPECT_EQ(modem["peer_ended"], "closed-after by-peer");
        EXPECT_EQ(r.exit_code, 13) << r.err;
        EXPECT_EQ(r.report.fields["ending"], "program");
        std::string lost = "flx: COM2: the line to " + peer.line() + " was lost (";
        std::size_t at = r.err.find(lost);
        EXPECT_NE(at, std::string::npos) << r.err;
        EXPECT_NE(r.err.find("); it is silent from now on\n", at), std::string::npos) << r.err;
        EXPECT_EQ(r.err.find(lost, at + 1), std::string::npos) << "said once";
        // The loss is an event of the trace, in its place among the bytes.
        std::string t = read_file(trace);
        std::size_t event = t.find("  COM2  lost       -  ");
        EXPECT_NE(event, std::string::npos) << t.substr(t.size() > 3000 ? t.size() - 3000 : 0);
        EXPECT_NE(t.find("  COM2  out ", event), std::string::npos) << "the bytes FLX sends after it";
        EXPECT_NE(t.find("# events (the UART's rate changes, a line lost): "), std::string::npos);
        expect_machine_handed_back(r);
    }
}

// One whole download over a pseudo-terminal at 115200 bps (about 40 s):
// the modem's flash ends up holding the image, the device end saw every bit
// rate of both handshakes, and flx leaves the device raw 8N1 at the user's
// rate with no flow control and HUPCL off, so that DTR stays up after it.
TEST(RealLines, AWholeDownloadOverAPseudoTerminal) {
    modem_peer peer("pty");
    int watch = ::open(peer.line().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);  // to read its settings after
    ASSERT_GE(watch, 0);
    // Real time: this run takes longer than the tests' usual wall-time guard.
    flx_run r = flxtest::run_flx({"/p", "/q", "/b=115200"}, "", flxtest::flx_binary(), "",
                                 {{"FLX_COM2", peer.line()}, {"FLX_WALL_LIMIT", "150"}});
    termios t{};
    ASSERT_EQ(::tcgetattr(watch, &t), 0);
    ::close(watch);
    auto modem = peer.finish();
    // Each handshake's rates as the device end saw them (the peer looks
    // every millisecond).
    flxtest::expect_whole_download(r, modem);
    EXPECT_EQ(::cfgetospeed(&t), B115200);
    EXPECT_EQ(t.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
    EXPECT_EQ(t.c_cflag & (PARENB | CSTOPB | CRTSCTS | HUPCL), 0u);
    EXPECT_NE(t.c_cflag & CLOCAL, 0u);
    EXPECT_EQ(t.c_iflag & (IXON | IXOFF | ICRNL), 0u);
    EXPECT_EQ(t.c_oflag & OPOST, 0u);
    EXPECT_EQ(t.c_lflag & (ICANON | ECHO | ISIG), 0u);
    expect_machine_handed_back(r);
}

}  // namespace
