// Lines that cannot be had are refused before the program starts, with the
// host's reason: nothing is sent, the ending is "refused" (exit 250).
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <pty.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <unistd.h>

#include <map>
#include <string>

#include "run_flx.h"

namespace {

using env = std::map<std::string, std::string>;

// A loopback port where nothing listens: bound once, then let go.
std::string refused_address() {
    int s = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    ::bind(s, reinterpret_cast<sockaddr*>(&a), len);
    ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &len);
    ::close(s);
    return "127.0.0.1:" + std::to_string(ntohs(a.sin_port));
}

TEST(RefusedLines, ALineThatCannotBeOpenedIsRefusedWithTheHostsReason) {
    // A pseudo-terminal that another program holds with a lock, as serial
    // terminals do, and one that is free.
    int master = -1, slave = -1;
    char busy[128];
    ASSERT_EQ(::openpty(&master, &slave, busy, nullptr, nullptr), 0);
    ASSERT_EQ(::flock(slave, LOCK_EX | LOCK_NB), 0);
    int free_master = -1, free_slave = -1;
    char free_pty[128];
    ASSERT_EQ(::openpty(&free_master, &free_slave, free_pty, nullptr, nullptr), 0);
    std::string refused = refused_address();
    struct refused_case {
        env e;
        std::string says;
        bool lists_ports;  // a device that cannot be had: the host's serial ports follow
        std::vector<std::string> args = {"/p", "/q"};
    };
    const refused_case cases[] = {
        {{{"FLX_COM2", "/dev/flx-no-such-device"}},
         "FLX_COM2=/dev/flx-no-such-device: cannot open /dev/flx-no-such-device: no such device", true},
        {{{"FLX_COM1", "/dev/null"}}, "FLX_COM1=/dev/null: /dev/null is not a serial device", true},
        {{{"FLX_COM2", busy}}, std::string("cannot use ") + busy + ": busy: another program has it", true},
        {{{"FLX_COM2", "tcp:" + refused}}, "FLX_COM2=tcp:" + refused + ": cannot connect to " + refused +
                                               ": Connection refused", false},
        {{{"FLX_COM2", "tcp:flx-no-such-host.invalid:7000"}}, "cannot find flx-no-such-host.invalid", false},
        {{{"FLX_COM3", "tcp:localhost"}}, "FLX_COM3=tcp:localhost: a TCP line is written tcp:host:port", false},
        {{{"FLX_COM4", "modem"}}, "FLX_COM4=modem: the line can be \"none\"", false},
        // Real time is all a real line knows.
        {{{"FLX_COM2", free_pty}, {"FLX_PACING", "max"}}, "FLX_PACING=max: a line to a device or over TCP", false},
        {{{"FLX_TRACE", "/nonexistent-folder/trace.txt"}}, "cannot write the wire trace /nonexistent-folder/trace.txt", false},
        // Settings that are malformed, and lines that would miss FLX's port.
        {{{"FLX_COM2", ""}}, "FLX_COM2 is set but empty", false},
        {{{"FLX_TIME_LIMIT", "banana"}}, "FLX_TIME_LIMIT=banana: it is the virtual seconds", false},
        {{{"FLX_WALL_LIMIT", "banana"}}, "FLX_WALL_LIMIT=banana: it is the wall-clock seconds", false},
        {{{"FLX_COST", "xyz"}}, "FLX_COST=xyz: it can be standard, slow or fast", false},
        {{}, "--port: FLX's options select the base 0x1E", false, {"--port", free_pty, "/p", "/q", "/a=1E"}},
        {{{"FLX_COM1", "sim"}}, "which FLX_COM1 also names", false, {"--port", free_pty, "/p", "/q", "/c=1"}},
        {{{"FLX_COM2", "sim"}}, "--port sim:nope: the simulated modem has no fault", false, {"--port=sim:nope"}},
    };
    for (const refused_case& c : cases) {
        SCOPED_TRACE(c.says);
        flxtest::flx_run r = flxtest::run_flx(c.args, "", flxtest::flx_binary(), "", c.e);
        EXPECT_EQ(r.exit_code, 250);
        EXPECT_EQ(r.report.fields["ending"], "refused");
        EXPECT_EQ(r.out, "") << "the program did not start";
        EXPECT_NE(r.err.find("flx: " ), std::string::npos) << r.err;
        EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
        EXPECT_EQ(r.err.find("the serial ports of this machine:\n") != std::string::npos, c.lists_ports) << r.err;
    }
    // Nothing reached the free device either: it was refused before the start.
    std::uint8_t b;
    int flags = ::fcntl(free_master, F_GETFL);
    ::fcntl(free_master, F_SETFL, flags | O_NONBLOCK);
    EXPECT_EQ(::read(free_master, &b, 1), -1);
    for (int fd : {master, slave, free_master, free_slave}) ::close(fd);
}

}  // namespace
