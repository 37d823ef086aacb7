// A TCP connection as the simulated modem's link (monitor.h): a byte goes
// out when its time has come, and the far end has it then. No bit rate
// travels; every byte is taken as it comes.
#ifndef FLX_SIM_MODEM_TCP_LINK_H
#define FLX_SIM_MODEM_TCP_LINK_H

#include <cstdint>
#include <deque>
#include <string>
#include <utility>

#include "monitor.h"
#include "pc/clock.h"

namespace sim {

class tcp_link : public link {
public:
    // Until it is attached to a connection, nothing is written.
    explicit tcp_link(host::clock& c) : clock_(c) {}
    void attach(int fd) { fd_ = fd; }

    host::nanos transmit(std::uint8_t byte, std::uint32_t, host::nanos not_before) override;
    void listen(std::uint32_t) override {}  // every byte is taken as it comes

    enum class flushed { all, held, gone };
    // Writes what is due without waiting: `held` when the far end takes no
    // more for now (the rest stays, to go out first when it takes again),
    // `gone` when the connection is.
    flushed flush();
    // When the next byte queued falls due, if one is.
    bool queued() const { return !out_.empty(); }
    host::nanos next_due() const { return out_.front().first; }
    // Bytes that fell due while the far end had left `unsent_limit` unread
    // behind what the kernel holds: lost, as on a wire whose far end takes
    // nothing, so that a modem that talks on (chatter) to a far end that
    // reads nothing holds no more than that.
    static constexpr std::size_t unsent_limit = 65536;
    std::uint64_t dropped() const { return dropped_; }

private:
    host::clock& clock_;
    int fd_ = -1;
    host::nanos free_ = 0;
    std::deque<std::pair<host::nanos, std::uint8_t>> out_;
    std::string unsent_;
    std::uint64_t dropped_ = 0;
};

}  // namespace sim

#endif
