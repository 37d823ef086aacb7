// A serial device's bit rate follows the UART's divisor only once what was
// sent at the old rate has left: the drain is taken up again after a
// signal (EINTR: a resize of the terminal, whose handler does not restart
// calls) until it is done, and a drain that fails loses the line with the
// old rate still set. The device is a pseudo-terminal, whose drain returns
// at once; this process's tcdrain, which the C library's stands behind,
// plays the signals and the failure.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "linux_io/serial_device_line.h"
#include "pc/clock.h"
#include "pc/pic.h"
#include "pc/uart.h"

namespace {

bool drain_scripted = false;
std::vector<int> drain_script;      // the errno of each call in turn, 0 for done
std::vector<speed_t> rate_at_drain;  // the device's rate at each call
std::string drained_device;

speed_t rate_of(int fd) {
    termios t{};
    return ::tcgetattr(fd, &t) == 0 ? ::cfgetospeed(&t) : B0;
}

}  // namespace

extern "C" int tcdrain(int fd) {
    if (!drain_scripted || drain_script.empty()) return ::ioctl(fd, TCSBRK, 1);
    rate_at_drain.push_back(rate_of(fd));
    int err = drain_script.front();
    drain_script.erase(drain_script.begin());
    if (err == 0) return 0;
    errno = err;
    return -1;
}

namespace {

TEST(SerialDeviceLine, TheRateChangesOnlyOnceTheOldRatesBytesHaveLeft) {
    struct drain_case {
        const char* name;
        std::vector<int> script;
        bool lost;
    };
    const drain_case cases[] = {
        {"done at once", {0}, false},
        {"signals twice, then done", {EINTR, EINTR, 0}, false},
        {"the device fails", {EIO}, true},
        {"a signal, then the device fails", {EINTR, EIO}, true},
    };
    for (const drain_case& c : cases) {
        SCOPED_TRACE(c.name);
        int master = ::posix_openpt(O_RDWR | O_NOCTTY);
        ASSERT_GE(master, 0);
        ASSERT_EQ(::grantpt(master), 0);
        ASSERT_EQ(::unlockpt(master), 0);
        std::string pts = ::ptsname(master);
        host::clock clk;
        host::pic pic;
        host::uart u{clk, pic, 3};
        u.write(host::uart::LCR, 0x83);
        u.write(host::uart::DLL, 1);  // 115200 bps
        u.write(host::uart::DLM, 0);
        u.write(host::uart::LCR, 0x03);
        std::string error;
        auto line = host::serial_device_line::open(clk, u, "COM2", pts, error);
        ASSERT_TRUE(line) << error;
        std::string why;
        line->on_lost([&why](const std::string& w) { why = w; });
        int probe = master;  // a pseudo-terminal's master reads the settings of its other end
        ASSERT_EQ(rate_of(probe), B115200);

        drain_script = c.script;
        rate_at_drain.clear();
        drain_scripted = true;
        line->settings_changed(9600, 0x03, 0);
        drain_scripted = false;

        EXPECT_TRUE(drain_script.empty()) << "each drain taken up again until done or failed";
        EXPECT_EQ(rate_at_drain, std::vector<speed_t>(c.script.size(), B115200)) << "the old rate while draining";
        EXPECT_EQ(line->lost(), c.lost);
        if (c.lost) {
            EXPECT_NE(why.find("cannot send what was sent at 115200 bps: " + std::string(std::strerror(EIO))),
                      std::string::npos)
                << why;
            EXPECT_EQ(rate_of(probe), B115200);
        } else {
            EXPECT_EQ(rate_of(probe), B9600);
            EXPECT_EQ(line->host_bit_rate(), 9600u);
        }
        line.reset();
        ::close(master);
    }
}

}  // namespace
