/*
 * Gives tests their loopback sockets and a relay that sits between one client and a target port.
 * tcp_relay listens from its constructor on, and its thread connects to the target once a client
 * has come. Each direction has a queue: what is read gets a due time, and the loop writes it when
 * that time is reached. The relay ends when either side closes, when the client has sent its limit
 * of bytes, or when the destructor sets stop_; a trace, if asked for, is written at the end.
 */
#include "tcp_relay.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <deque>
#include <vector>

#include "protocol/constants.h"
#include "relay_trace.h"

namespace flxtest {

namespace {

long long now_us() {
    return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

sockaddr_in loopback(int port) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<std::uint16_t>(port));
    return a;
}

void no_delay(int fd) {
    int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
}

struct chunk {
    long long due;
    std::vector<std::uint8_t> bytes;
};

// One direction: what was read, waiting for its time to be written.
struct direction {
    // `from` is read and `to` is written; each socket is the `from` of one direction and the `to`
    // of the other.
    int from = -1, to = -1;
    std::deque<chunk> waiting;
    bool closed = false;
};

// send() may take less than asked, so the rest is tried again; an error drops what is left without
// telling the caller.
void write_all(int fd, const std::uint8_t* p, std::size_t n) {
    while (n > 0) {
        ssize_t w = ::send(fd, p, n, MSG_NOSIGNAL);
        if (w <= 0) return;
        p += w;
        n -= static_cast<std::size_t>(w);
    }
}

}  // namespace

// Binding to port 0 makes the system choose a port, and getsockname() tells which. The socket is
// closed before returning so that another program can bind that port.
int free_tcp_port() {
    int s = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a = loopback(0);
    socklen_t len = sizeof a;
    ::bind(s, reinterpret_cast<sockaddr*>(&a), len);
    ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &len);
    ::close(s);
    return ntohs(a.sin_port);
}

// Each try is a real connection, closed at once, so the listener sees a short-lived client. `ms`
// counts only the sleeps: 100 allows five tries, 20 ms apart.
bool wait_for_listener(int port, int ms) {
    for (int waited = 0; waited < ms; waited += 20) {
        int c = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a = loopback(port);
        bool ok = ::connect(c, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
        ::close(c);
        if (ok) return true;
        ::usleep(20000);
    }
    return false;
}

int connect_loopback(int port) {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a = loopback(port);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) return fd;
    ::close(fd);
    return -1;
}

// True only if the first byte back within `ms` is 0x06, the ASCII ACK. That byte is consumed
// whatever its value.
bool probe_acknowledged(int fd, int ms) {
    if (fd < 0 || ::write(fd, probe_sequence, probe_length) != probe_length) return false;
    pollfd p{fd, POLLIN, 0};
    std::uint8_t b = 0;
    return ::poll(&p, 1, ms) > 0 && ::read(fd, &b, 1) == 1 && b == 0x06;
}

// `port` is set only on success; on failure the result is -1 and the caller's value is untouched.
int listen_on_loopback(int& port, int backlog) {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    int one = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in a = loopback(0);
    socklen_t len = sizeof a;
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&a), len) != 0 || ::listen(fd, backlog) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
        if (fd >= 0) ::close(fd);
        return -1;
    }
    port = ntohs(a.sin_port);
    return fd;
}

tcp_relay::tcp_relay(int target_port, relay_settings s) : target_port_(target_port), settings_(std::move(s)) {
    listener_ = listen_on_loopback(port_, 4);
    thread_ = std::thread([this] { run(); });
}

tcp_relay::~tcp_relay() {
    // The thread must have ended before the listener is closed, since run() polls it; its waits
    // are short, so stop_ is soon seen.
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    if (listener_ >= 0) ::close(listener_);
}

void tcp_relay::run() {
    int client = -1;
    while (!stop_ && client < 0) {
        pollfd p{listener_, POLLIN, 0};
        if (::poll(&p, 1, 50) > 0) client = ::accept(listener_, nullptr, nullptr);
    }
    if (client < 0) return;
    int server = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a = loopback(target_port_);
    if (::connect(server, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        ::close(client);
        ::close(server);
        return;
    }
    no_delay(client);
    no_delay(server);
    // Goes to the client at once, ahead of anything from the target, and takes no part in the
    // delay or the trace.
    if (!settings_.banner.empty())
        write_all(client, reinterpret_cast<const std::uint8_t*>(settings_.banner.data()), settings_.banner.size());
    relay_trace recording;
    direction up, down;
    up.from = down.to = client;
    up.to = down.from = server;
    bool done = false;
    while (!stop_ && !done) {
        long long now = now_us();
        // What is due is written; then wait for input or the next due time.
        long long next = now + 20000;
        for (direction* d : {&up, &down}) {
            // Looking at the front is enough: chunks are queued in the order read with the same
            // delay added, so their due times do not decrease.
            while (!d->waiting.empty() && d->waiting.front().due <= now) {
                const chunk& c = d->waiting.front();
                if (settings_.one_byte_writes) {
                    for (std::uint8_t b : c.bytes) {
                        write_all(d->to, &b, 1);
                        ::usleep(100);  // so that the far end reads it alone
                    }
                } else {
                    write_all(d->to, c.bytes.data(), c.bytes.size());
                }
                d->waiting.pop_front();
            }
            if (!d->waiting.empty()) next = std::min(next, d->waiting.front().due);
            // One closed side ends the whole relay, but only after everything read from it has
            // been written to the other.
            if (d->closed && d->waiting.empty()) done = true;
        }
        if (done) break;
        pollfd fds[2] = {{up.from, static_cast<short>(up.closed ? 0 : POLLIN), 0},
                         {down.from, static_cast<short>(down.closed ? 0 : POLLIN), 0}};
        // The wait is at most about 20 ms, so stop_ is looked at even on a quiet line. ppoll() is
        // given nanoseconds because poll() counts whole milliseconds: 1500 us becomes 0 s and
        // 1500000 ns.
        long long wait_us = std::max<long long>(0, next - now_us());
        timespec ts{static_cast<time_t>(wait_us / 1000000), static_cast<long>(wait_us % 1000000) * 1000};
        if (::ppoll(fds, 2, &ts, nullptr) <= 0) continue;
        for (int i = 0; i < 2; ++i) {
            direction& d = i == 0 ? up : down;
            if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
            std::uint8_t buf[65536];
            ssize_t n = ::read(d.from, buf, sizeof buf);
            if (n <= 0) {
                // Noted only when the target side ends while the client's is still open, so the
                // trace tells who closed first.
                if (i == 1 && !up.closed && !settings_.trace.empty()) recording.modem_closed();
                d.closed = true;
                continue;
            }
            // The trace takes bytes as they arrive, before the relay's own delay.
            if (!settings_.trace.empty()) recording.add(i == 0, buf, static_cast<std::size_t>(n));
            if (i == 0) {
                from_client_ += n;
                // The read that reaches the limit is in the trace but is not passed on, and chunks
                // still waiting are dropped: with a limit of 100 and 90 already read, a read of 20
                // ends the relay with those 20 undelivered.
                if (settings_.close_after >= 0 && from_client_ >= settings_.close_after) {
                    done = true;
                    break;
                }
            }
            d.waiting.push_back({now_us() + settings_.delay_us, std::vector<std::uint8_t>(buf, buf + n)});
        }
    }
    ::close(client);
    ::close(server);
    if (!settings_.trace.empty()) recording.write(settings_.trace);
}

}  // namespace flxtest
