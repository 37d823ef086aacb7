// A TCP connection behind an emulated UART (flx connects): the simulator's
// TCP program or a serial-over-TCP server on the far end. No bit rate
// travels, as on DOSBox's nullmodem: bytes arrive alike at every divisor.
#ifndef FLX_HOST_LINUX_IO_TCP_LINE_H
#define FLX_HOST_LINUX_IO_TCP_LINE_H

#include <memory>
#include <string>

#include "linux_io/real_line.h"
#include "linux_io/tcp_address.h"

namespace host {

class tcp_line : public real_line {
public:
    // Connects to `address`, giving up after `timeout_ms`. On failure
    // returns null and says why in `error`, with the host's reason.
    static std::unique_ptr<tcp_line> connect(host::clock& clk, const uart& u, const std::string& port,
                                             const tcp_address& address, std::string& error,
                                             int timeout_ms = 10000);

    // The connected socket (non-blocking, no Nagle delay), or -1 with the
    // reason in `error`.
    static int open_socket(const tcp_address& address, std::string& error, int timeout_ms = 10000);

protected:
    using real_line::real_line;

    // No byte written is unacknowledged (SIOCOUTQ 0): the far end's host
    // has them all. That proves nothing of a serial server's own UART.
    nanos still_sending(nanos now) override;

private:
    ssize_t write_bytes(const std::uint8_t* p, std::size_t n) override;
    std::string end_of_input() const override { return "the far end closed the connection"; }
};

}  // namespace host

#endif
