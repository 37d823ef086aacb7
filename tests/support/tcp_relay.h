// A TCP relay on a loopback port, in a thread of the test: it takes one
// connection and passes the bytes both ways to a target port, as a network
// between flx and a serial server would. It can hold every chunk back by a
// one-way delay, cut the stream into 1-byte writes, send a banner of its
// own first, or drop both connections after a number of bytes from the
// client, and record the conversation as a wire trace.
#ifndef FLX_TEST_TCP_RELAY_H
#define FLX_TEST_TCP_RELAY_H

#include <atomic>
#include <cstdint>
#include <string>
#include <thread>

namespace flxtest {

struct relay_settings {
    long delay_us = 0;          // each chunk is written this long after it was read, both ways
    bool one_byte_writes = false;  // each byte its own write (a short pause between them)
    std::string banner;         // sent to the client before anything else
    long close_after = -1;      // bytes from the client, then both connections are closed
    std::string trace;          // when set, the conversation is written there as a wire trace (relay_trace.h)
};

class tcp_relay {
public:
    tcp_relay(int target_port, relay_settings s);
    ~tcp_relay();
    tcp_relay(const tcp_relay&) = delete;
    tcp_relay& operator=(const tcp_relay&) = delete;

    int port() const { return port_; }
    long from_client() const { return from_client_; }

private:
    void run();

    int target_port_;
    relay_settings settings_;
    int listener_ = -1;
    int port_ = 0;
    std::atomic<bool> stop_{false};
    std::atomic<long> from_client_{0};
    std::thread thread_;
};

// A socket listening on a free loopback port (`backlog` connections), and
// the port; -1 when none can be made.
int listen_on_loopback(int& port, int backlog = 1);
// A loopback port that was free a moment ago.
int free_tcp_port();
// Waits until something accepts connections on the loopback port (a
// connection that is closed at once); false after `ms`.
bool wait_for_listener(int port, int ms = 5000);
// A connection of the test's own to the loopback port; -1 when none is made.
int connect_loopback(int port);
// Sends the modem's download probe on `fd`; true when the modem acknowledges
// it (0x06) within `ms`.
bool probe_acknowledged(int fd, int ms);

}  // namespace flxtest

#endif
