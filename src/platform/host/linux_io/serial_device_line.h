// A host serial device behind an emulated UART, through termios: raw, 8N1,
// no flow control in the host driver (FLX paces with XON/XOFF itself), the
// receiver on and modem status ignored (CLOCAL), HUPCL cleared so that DTR
// and RTS stay as the program left them when flx exits. The host's bit rate
// follows the UART's divisor and DTR and RTS follow its MCR.
//
// While flx holds it the device is locked (flock and a UUCP lock file),
// exclusive (TIOCEXCL) and, where the driver has the setting, at low latency
// (ASYNC_LOW_LATENCY); all of it is given back when the line is closed or
// the process ends (release_serial_devices).
#ifndef FLX_HOST_LINUX_IO_SERIAL_DEVICE_LINE_H
#define FLX_HOST_LINUX_IO_SERIAL_DEVICE_LINE_H

#include <memory>
#include <string>
#include <vector>

#include "linux_io/real_line.h"

namespace host {

class serial_device_line : public real_line {
public:
    // Opens `path` for `port` ("COM2"). On failure returns null and says why
    // in `error`, with the host's reason.
    static std::unique_ptr<serial_device_line> open(host::clock& clk, const uart& u,
                                                    const std::string& port,
                                                    const std::string& path, std::string& error);

    void settings_changed(std::uint32_t bit_rate, std::uint8_t lcr, std::uint8_t mcr) override;

    // False on a device without modem control lines (a pseudo-terminal).
    bool has_modem_lines() const { return modem_lines_; }
    std::uint32_t host_bit_rate() const { return rate_; }
    ~serial_device_line() override;

private:
    serial_device_line(host::clock& clk, const uart& u, std::string port, std::string path, int fd)
        : real_line(clk, u, std::move(port), std::move(path), fd) {}
    // The steps of open once the line holds the device (what() is its path).
    bool take_uart_rate(const uart& u, std::string& error);  // false, with the reason, when refused
    void take_modem_lines(const uart& u);
    void find_receive_latency();  // and notes it where there is one
    void warn_no_low_latency();   // on a device with modem lines
    std::string end_of_input() const override { return "the device hung up"; }
    void before_close() override;
    // Its output queue (TIOCOUTQ) and, where the driver has it, its UART's
    // shift register (TIOCSERGETLSR) empty, then its receive latency.
    nanos still_sending(nanos now) override;

    int held_ = -1;  // its place among the held devices
    std::uint32_t rate_ = 0;
    int mcr_lines_ = 0;  // the DTR and RTS bits of MCR as last seen
    bool modem_lines_ = true;
    // How long the adapter may hold what it received before it hands it
    // on (a USB adapter's latency timer, from sysfs; 0 where none is known).
    nanos receive_latency_ = 0;
    nanos queue_empty_since_ = -1;  // wall time the queue was first seen empty after the last write
};

// Gives every device still held back as it was found: exclusivity off,
// the low-latency flag as it was, the lock file removed. Only
// async-signal-safe calls: called at exit and from signal handlers. The
// descriptors stay open (the process ends right after).
void release_serial_devices();

// Sets the bit rate of a terminal device: the standard Bnnn speeds through
// termios, any other through termios2 (serial_rate.cpp). Returns 0 or errno.
int set_serial_rate(int fd, std::uint32_t bit_rate);

// The serial ports the host has, one a line, each with its description and,
// for a USB adapter, maker, product and serial number (serial_port_list.cpp).
std::string host_serial_ports();

}  // namespace host

#endif
