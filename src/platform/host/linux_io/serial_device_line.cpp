#include "linux_io/serial_device_line.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace host {

namespace {

std::string reason(int err) {
    switch (err) {
    case ENOENT: return "no such device";
    case EACCES: return "permission denied (a serial device is usually for the group dialout)";
    case EBUSY: return "busy: another program has it";
    default: return std::strerror(err);
    }
}

}  // namespace

std::unique_ptr<serial_device_line> serial_device_line::open(host::clock& clk, const uart& u,
                                                             const std::string& port,
                                                             const std::string& path,
                                                             std::string& error) {
    int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        error = "cannot open " + path + ": " + reason(errno);
        return nullptr;
    }
    termios t{};
    if (::tcgetattr(fd, &t) != 0) {
        int err = errno;
        ::close(fd);
        error = path + " is not a serial device (" + std::strerror(err) + ")";
        return nullptr;
    }
    // Another program that holds the device with a lock (as serial
    // terminals do) would see its bytes taken away.
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        int err = errno;
        ::close(fd);
        error = "cannot use " + path + ": " + (err == EWOULDBLOCK ? reason(EBUSY) : std::strerror(err));
        return nullptr;
    }
    ::ioctl(fd, TIOCEXCL);  // and none opens it while flx runs
    ::cfmakeraw(&t);
    t.c_iflag &= ~static_cast<tcflag_t>(IXON | IXOFF | IXANY | INPCK);
    t.c_iflag |= IGNBRK;
    t.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB | CSTOPB | CRTSCTS | HUPCL);
    t.c_cflag |= CS8 | CREAD | CLOCAL;
    t.c_cc[VMIN] = 1;
    t.c_cc[VTIME] = 0;
    if (::tcsetattr(fd, TCSANOW, &t) != 0) {
        int err = errno;
        ::close(fd);
        error = "cannot set up " + path + ": " + std::strerror(err);
        return nullptr;
    }
    ::tcflush(fd, TCIOFLUSH);  // what waited from before is not this run's
    std::unique_ptr<serial_device_line> l(new serial_device_line(clk, u, port, path, fd));
    // The bit rate the UART has now; the modem lines stay as the device has
    // them until the program writes MCR.
    int err = set_serial_rate(fd, u.bit_rate());
    if (err != 0) {
        error = "cannot set " + std::to_string(u.bit_rate()) + " bps on " + path + ": " + std::strerror(err);
        return nullptr;
    }
    l->rate_ = u.bit_rate();
    l->mcr_lines_ = u.modem_control() & (uart::MCR_DTR | uart::MCR_RTS);
    int bits = 0;
    if (::ioctl(fd, TIOCMGET, &bits) != 0) l->modem_lines_ = false;
    return l;
}

void serial_device_line::settings_changed(std::uint32_t bit_rate, std::uint8_t lcr, std::uint8_t mcr) {
    if (lost()) return;
    // The divisor is taken when the latch is closed again, as a whole.
    if (!(lcr & uart::LCR_DLAB) && bit_rate != rate_) {
        // Bytes already handed to the host go out at the rate they were sent with.
        ::tcdrain(fd());
        int err = set_serial_rate(fd(), bit_rate);
        if (err != 0) {
            lose("cannot set " + std::to_string(bit_rate) + " bps: " + std::strerror(err));
            return;
        }
        rate_ = bit_rate;
    }
    // DTR and RTS follow MCR from its first change on: a write of another
    // register (the divisor, LCR) is no reason to touch them.
    int lines = mcr & (uart::MCR_DTR | uart::MCR_RTS);
    if (lines == mcr_lines_) return;
    mcr_lines_ = lines;
    if (!modem_lines_) return;
    int up = 0;
    if (mcr & uart::MCR_DTR) up |= TIOCM_DTR;
    if (mcr & uart::MCR_RTS) up |= TIOCM_RTS;
    int down = (TIOCM_DTR | TIOCM_RTS) & ~up;
    if ((up && ::ioctl(fd(), TIOCMBIS, &up) != 0) || (down && ::ioctl(fd(), TIOCMBIC, &down) != 0)) {
        modem_lines_ = false;  // a device without them: nothing to follow
    }
}

}  // namespace host
