#include "linux_io/serial_device_line.h"

#include <fcntl.h>
#include <linux/serial.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "linux_io/uucp_lock.h"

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

// What flx changed on a device it holds, kept where a signal handler may
// reach it, to be given back on every way out.
struct held_device {
    volatile std::sig_atomic_t fd = -1;
    volatile std::sig_atomic_t exclusive = 0;
    volatile std::sig_atomic_t low_latency_set = 0;  // flx turned it on
    uucp_lock lock;
};
constexpr int most_held = 8;
held_device held[most_held];

int hold(int fd) {
    for (int i = 0; i < most_held; ++i) {
        if (held[i].fd < 0) {
            held[i].exclusive = 0;
            held[i].low_latency_set = 0;
            held[i].fd = fd;
            return i;
        }
    }
    return -1;
}

// Async-signal-safe.
void release_held(int i) {
    if (i < 0) return;
    held_device& h = held[i];
    int fd = h.fd;
    if (fd < 0) return;
    h.fd = -1;
    if (h.low_latency_set) {
        serial_struct ss{};
        if (::ioctl(fd, TIOCGSERIAL, &ss) == 0) {
            ss.flags &= ~ASYNC_LOW_LATENCY;
            ::ioctl(fd, TIOCSSERIAL, &ss);
        }
    }
    if (h.exclusive) ::ioctl(fd, TIOCNXCL);
    h.lock.release();
}

// Asks for low latency: a USB adapter then hands on what it received at
// once instead of after its latency timer (16 ms on many), which at 115200
// bps would hold far more bytes than a modem's room behind its XOFF.
std::string ask_low_latency(int fd, int i, bool& cannot) {
    cannot = false;
    serial_struct ss{};
    if (::ioctl(fd, TIOCGSERIAL, &ss) != 0) {
        cannot = true;
        return std::string("low latency: the device has no such setting (") + std::strerror(errno) + ")";
    }
    if (ss.flags & ASYNC_LOW_LATENCY) return "low latency: already on";
    ss.flags |= ASYNC_LOW_LATENCY;
    if (::ioctl(fd, TIOCSSERIAL, &ss) != 0) {
        cannot = true;
        return std::string("low latency: cannot be set (") + std::strerror(errno) + ")";
    }
    held[i].low_latency_set = 1;
    return "low latency: set for the run (ASYNC_LOW_LATENCY)";
}

// A USB serial adapter's latency timer (ftdi_sio has it in sysfs, in
// milliseconds; with ASYNC_LOW_LATENCY it is 1): how long it may hold
// received bytes before it hands them on. 0 where the device has none.
nanos latency_timer_of(const std::string& path) {
    char real[PATH_MAX];
    if (!::realpath(path.c_str(), real)) return 0;
    std::string_view name(real);
    name.remove_prefix(name.rfind('/') + 1);
    std::string file = "/sys/class/tty/" + std::string(name) + "/device/latency_timer";
    std::FILE* f = std::fopen(file.c_str(), "r");
    if (!f) return 0;
    int ms = 0;
    bool read = std::fscanf(f, "%d", &ms) == 1;
    std::fclose(f);
    return read && ms > 0 && ms <= 255 ? nanos{ms} * 1'000'000 : 0;
}

// Opens the device without making it the controlling terminal; -1, with
// the reason, when it cannot be opened.
int open_device(const std::string& path, std::string& error) {
    int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) error = "cannot open " + path + ": " + reason(errno);
    return fd;
}

// Reads its settings, which only a terminal has; on failure closes it.
bool read_terminal(int fd, const std::string& path, termios& t, std::string& error) {
    if (::tcgetattr(fd, &t) == 0) return true;
    int err = errno;
    ::close(fd);
    error = path + " is not a serial device (" + std::strerror(err) + ")";
    return false;
}

// Another program that holds the device with a lock (as serial
// terminals do) would see its bytes taken away. On failure closes it.
bool lock_device(int fd, const std::string& path, std::string& error) {
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) return true;
    int err = errno;
    ::close(fd);
    error = "cannot use " + path + ": " + (err == EWOULDBLOCK ? reason(EBUSY) : std::strerror(err));
    return false;
}

// Its place among the held devices; -1, the device closed, when there is none.
int hold_device(int fd, const std::string& path, std::string& error) {
    int slot = hold(fd);
    if (slot < 0) {
        ::close(fd);
        error = "cannot use " + path + ": too many devices";
    }
    return slot;
}

// Serial terminals (minicom, picocom) take no flock but a UUCP lock file.
// The run goes on without one where none can be written; when another
// program has one, the device is given back and closed.
bool take_uucp_lock(int slot, int fd, const std::string& path, std::vector<std::string>& notes,
                    std::string& error) {
    std::string said;
    switch (held[slot].lock.take(path, uucp_lock_folders(), said)) {
    case uucp_lock::outcome::busy:
        release_held(slot);
        ::close(fd);
        error = "cannot use " + path + ": " + reason(EBUSY) + " (" + said + ")";
        return false;
    case uucp_lock::outcome::not_written:
        std::fprintf(stderr, "flx: %s: %s; the run goes on without one\n", path.c_str(), said.c_str());
        notes.push_back("lock file: none (" + said + ")");
        break;
    case uucp_lock::outcome::taken:
        if (!said.empty()) std::fprintf(stderr, "flx: %s: %s\n", path.c_str(), said.c_str());
        notes.push_back(std::string("lock file: ") + held[slot].lock.path());
        break;
    }
    return true;
}

// None opens it while flx runs; given back when flx lets go of it.
void make_exclusive(int fd, int slot) {
    if (::ioctl(fd, TIOCEXCL) == 0) held[slot].exclusive = 1;
}

// Raw, 8N1, no flow control in the driver, the receiver on, modem status
// ignored, DTR and RTS kept at close. False, with errno, when the device
// will not take it.
bool set_raw_mode(int fd, termios t) {
    ::cfmakeraw(&t);
    t.c_iflag &= ~static_cast<tcflag_t>(IXON | IXOFF | IXANY | INPCK);
    t.c_iflag |= IGNBRK;
    t.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB | CSTOPB | CRTSCTS | HUPCL);
    t.c_cflag |= CS8 | CREAD | CLOCAL;
    t.c_cc[VMIN] = 1;
    t.c_cc[VTIME] = 0;
    return ::tcsetattr(fd, TCSANOW, &t) == 0;
}

}  // namespace

void release_serial_devices() {
    for (int i = 0; i < most_held; ++i) release_held(i);
}

serial_device_line::~serial_device_line() { release_held(held_); }

void serial_device_line::before_close() { release_held(held_); }

std::unique_ptr<serial_device_line> serial_device_line::open(host::clock& clk, const uart& u,
                                                             const std::string& port,
                                                             const std::string& path,
                                                             std::string& error) {
    int fd = open_device(path, error);
    if (fd < 0) return nullptr;
    termios t{};
    if (!read_terminal(fd, path, t, error)) return nullptr;
    if (!lock_device(fd, path, error)) return nullptr;
    int slot = hold_device(fd, path, error);
    if (slot < 0) return nullptr;
    std::vector<std::string> notes;
    if (!take_uucp_lock(slot, fd, path, notes, error)) return nullptr;
    make_exclusive(fd, slot);
    bool no_low_latency = false;
    notes.push_back(ask_low_latency(fd, slot, no_low_latency));
    auto fail = [&](const std::string& why) {
        release_held(slot);
        ::close(fd);
        error = why;
        return nullptr;
    };
    if (!set_raw_mode(fd, t)) return fail("cannot set up " + path + ": " + std::strerror(errno));
    ::tcflush(fd, TCIOFLUSH);  // what waited from before is not this run's
    std::unique_ptr<serial_device_line> l(new serial_device_line(clk, u, port, path, fd));
    l->held_ = slot;
    l->notes_ = std::move(notes);
    // From here the line gives the device back when it goes.
    if (!l->take_uart_rate(u, error)) return nullptr;
    l->take_modem_lines(u);
    if (no_low_latency) l->warn_no_low_latency();  // of the last note: the low latency's
    l->find_receive_latency();
    return l;
}

// The bit rate the UART has now.
bool serial_device_line::take_uart_rate(const uart& u, std::string& error) {
    int err = set_serial_rate(fd(), u.bit_rate());
    if (err != 0) {
        error = "cannot set " + std::to_string(u.bit_rate()) + " bps on " + what() + ": " + std::strerror(err);
        return false;
    }
    rate_ = u.bit_rate();
    return true;
}

// The modem lines stay as the device has them until the program writes
// MCR; a device without them (TIOCMGET fails) has none to follow.
void serial_device_line::take_modem_lines(const uart& u) {
    mcr_lines_ = u.modem_control() & (uart::MCR_DTR | uart::MCR_RTS);
    int bits = 0;
    if (::ioctl(fd(), TIOCMGET, &bits) != 0) modem_lines_ = false;
}

void serial_device_line::find_receive_latency() {
    receive_latency_ = latency_timer_of(what());
    if (receive_latency_ > 0)
        notes_.push_back("receive latency: " + std::to_string(receive_latency_ / 1'000'000) +
                         " ms (the adapter's latency timer)");
}

// A pseudo-terminal has no such setting and needs none; a real device
// that cannot have it is worth a word (docs/real-lines.md says what to do).
void serial_device_line::warn_no_low_latency() {
    if (modem_lines_) {
        std::fprintf(stderr, "flx: %s: %s; see docs/real-lines.md\n", what().c_str(), notes_.back().c_str());
    }
}

nanos serial_device_line::still_sending(nanos now) {
    if (queue_empty_since_ < last_write()) queue_empty_since_ = -1;
    int queued = 0;
    if (::ioctl(fd(), TIOCOUTQ, &queued) == 0 && queued > 0) {
        queue_empty_since_ = -1;
        return queued * char_time();
    }
    unsigned int lsr = 0;
    if (::ioctl(fd(), TIOCSERGETLSR, &lsr) == 0 && !(lsr & TIOCSER_TEMT)) {
        queue_empty_since_ = -1;
        return char_time();
    }
    if (queue_empty_since_ < 0) queue_empty_since_ = now;
    // The modem's answer to the last character may still be in the adapter.
    nanos handed_on = queue_empty_since_ + receive_latency_;
    return now < handed_on ? handed_on - now : 0;
}

void serial_device_line::settings_changed(std::uint32_t bit_rate, std::uint8_t lcr, std::uint8_t mcr) {
    if (lost()) return;
    // The divisor is taken when the latch is closed again, as a whole.
    if (!(lcr & uart::LCR_DLAB) && bit_rate != rate_) {
        // Bytes the UART sent before go out at the rate they were sent with:
        // the drain is taken up again after any signal (a resize of the
        // terminal, a stop asked for), until it is done or the line is lost.
        flush_backlog();
        if (lost()) return;
        while (::tcdrain(fd()) != 0) {
            int err = errno;
            if (err == EINTR) continue;
            lose("cannot send what was sent at " + std::to_string(rate_) + " bps: " + std::strerror(err));
            return;
        }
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
