/*
 * Opens a TCP connection within a time limit and carries a line's bytes over it. open_socket looks
 * the host up and tries the addresses found in turn through connect_one until one connects;
 * connect then hands the descriptor to a new tcp_line. After that write_bytes feeds the socket,
 * and still_sending asks the kernel what the peer has yet to acknowledge.
 */
#include "linux_io/tcp_line.h"

#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <linux/sockios.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "bios_dos/stop_signals.h"

namespace host {

namespace {

// Connects one socket to one address within the time left; returns the
// socket or -1 with errno set.
int connect_one(const addrinfo* a, int timeout_ms) {
    int fd = ::socket(a->ai_family, a->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, a->ai_protocol);
    if (fd < 0) return -1;
    if (::connect(fd, a->ai_addr, a->ai_addrlen) != 0) {
        if (errno != EINPROGRESS) {
            // close may change errno, which open_socket reads for its message.
            int err = errno;
            ::close(fd);
            errno = err;
            return -1;
        }
        pollfd p{fd, POLLOUT, 0};
        // In slices, so that a stop signal ends the run here, whenever it came.
        constexpr int slice_ms = 50;
        int r = 0;
        // Only slices that run out are counted: 120 ms is waited as 50, 50 and 20. An interrupted
        // poll is repeated at no charge, and r still 0 at the end means the time is up.
        for (int left = timeout_ms; left > 0;) {
            stop_point();
            int wait = left < slice_ms ? left : slice_ms;
            r = ::poll(&p, 1, wait);
            if (r < 0 && errno == EINTR) continue;
            if (r != 0) break;
            left -= wait;
        }
        int err = 0;
        socklen_t len = sizeof err;
        // A writable socket only says the attempt has ended; SO_ERROR tells whether it succeeded.
        if (r == 0) err = ETIMEDOUT;
        else if (r < 0) err = errno;
        else if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) != 0) err = errno;
        if (err != 0) {
            ::close(fd);
            errno = err;
            return -1;
        }
    }
    int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);  // each byte when it is sent
    return fd;
}

}  // namespace

std::unique_ptr<tcp_line> tcp_line::connect(host::clock& clk, const uart& u, const std::string& port,
                                            const tcp_address& address, std::string& error,
                                            int timeout_ms) {
    int fd = open_socket(address, error, timeout_ms);
    if (fd < 0) return nullptr;
    return std::unique_ptr<tcp_line>(new tcp_line(clk, u, port, "tcp:" + address.host + ":" + address.port, fd));
}

int tcp_line::open_socket(const tcp_address& address, std::string& error, int timeout_ms) {
    std::string where = address.host + ":" + address.port;
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    if (int r = ::getaddrinfo(address.host.c_str(), address.port.c_str(), &hints, &found); r != 0) {
        error = "cannot find " + address.host + ": " + ::gai_strerror(r);
        return -1;
    }
    int fd = -1;
    int err = 0;
    // Each address gets the whole timeout_ms, so two silent ones take twice as long; the last
    // failure is the one reported.
    for (const addrinfo* a = found; a && fd < 0; a = a->ai_next) {
        fd = connect_one(a, timeout_ms);
        if (fd < 0) err = errno;
    }
    ::freeaddrinfo(found);
    if (fd < 0) {
        error = "cannot connect to " + where + ": " + std::strerror(err);
        return -1;
    }
    return fd;
}

nanos tcp_line::still_sending(nanos) {
    int unacknowledged = 0;
    // A query that fails counts as nothing outstanding, so it cannot hold the caller up.
    if (::ioctl(fd(), SIOCOUTQ, &unacknowledged) != 0 || unacknowledged == 0) return 0;
    constexpr nanos look_again = 250'000;  // an acknowledgement takes about a round trip
    return look_again;
}

ssize_t tcp_line::write_bytes(const std::uint8_t* p, std::size_t n) {
    // May take fewer than n bytes, or return -1 with errno set; the caller gets either result
    // unchanged.
    return ::send(fd(), p, n, MSG_NOSIGNAL);  // a closed peer is a lost line, not a signal
}

}  // namespace host
