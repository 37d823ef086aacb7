// A line to the world outside the process, on one file descriptor: a host
// serial device or a TCP connection. A character leaves when the emulated
// UART starts sending it (under real pacing, when the wall clock says so);
// what comes in is put on the wire back to back, at the UART's bit rate and
// frame format, from the virtual time that its arrival stands for. A line
// that is lost (device gone, peer closed) is reported once on standard
// error and is silent from then on.
#ifndef FLX_HOST_LINUX_IO_REAL_LINE_H
#define FLX_HOST_LINUX_IO_REAL_LINE_H

#include <sys/types.h>

#include <cstdint>
#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "pc/clock.h"
#include "pc/line.h"
#include "pc/uart.h"

namespace host {

class real_line : public line {
public:
    // Takes `fd` (non-blocking); `port` names the port ("COM2"), `what` the
    // line ("/dev/ttyUSB0", "tcp:host:port").
    real_line(host::clock& clk, const uart& u, std::string port, std::string what, int fd);
    ~real_line() override;
    real_line(const real_line&) = delete;
    real_line& operator=(const real_line&) = delete;

    void send(const wire_char& c) override;

    const std::string& port() const { return port_; }
    const std::string& what() const { return what_; }
    bool lost() const { return fd_ < 0; }
    int fd() const { return fd_; }
    bool has_backlog() const { return !backlog_.empty(); }

    // The poller saw the descriptor ready: reads what came (true when a
    // character was put on its way) and writes what waited.
    bool take_input();
    void flush_backlog();
    // The poller saw a hang-up with nothing left to read.
    void hang_up() { lose(end_of_input()); }

    // Told once, with the reason, when the line is lost (after it is said on
    // standard error). Every loss passes through lose(): the one place.
    void on_lost(std::function<void(const std::string& why)> fn) { lost_listeners_.push_back(std::move(fn)); }
    // How the line was set up beyond the usual, for the trace: its lock
    // file, low latency (serial_device_line).
    const std::vector<std::string>& setup_notes() const { return notes_; }

protected:
    // Reports the loss on standard error once and closes the descriptor.
    void lose(const std::string& why);
    // Writes bytes; returns what write(2) or send(2) returns.
    virtual ssize_t write_bytes(const std::uint8_t* p, std::size_t n);
    // What a read of 0 bytes means on this line.
    virtual std::string end_of_input() const = 0;
    // Bytes as they were read; a line that speaks a protocol over the
    // descriptor takes its own out here and passes the data to incoming.
    virtual void received(const std::uint8_t* p, std::size_t n) { incoming(p, n); }
    // Data for the UART, put on the wire after what came before it.
    void incoming(const std::uint8_t* p, std::size_t n);
    // Bytes written as they are, after what waits to be written.
    void write_raw(const std::uint8_t* p, std::size_t n);
    // The descriptor is about to be closed (the line is lost): give back
    // what was changed on it.
    virtual void before_close() {}

    host::clock& clock_;
    const uart& uart_;
    std::vector<std::string> notes_;

private:
    void deliver_next();
    std::string last_words() const;

    std::string port_;
    std::string what_;
    int fd_;
    std::vector<std::uint8_t> backlog_;  // what the host could not take yet
    std::deque<std::uint8_t> incoming_;  // read, not yet on the wire
    bool delivering_ = false;
    nanos rx_free_ = 0;  // the end of the last character put on the wire
    std::vector<std::function<void(const std::string&)>> lost_listeners_;
    static constexpr std::size_t recent_kept = 160;
    std::string recent_;  // the last bytes read, for what a closing far end said
    nanos recent_at_ = 0; // wall time of the last read
};

// Every real line of the process. The first one watched makes the clock wait
// for the wall clock on their descriptors (clock::wall_wait).
void watch(host::clock& clk, real_line& l);
void unwatch(real_line& l);  // done by its destructor

}  // namespace host

#endif
