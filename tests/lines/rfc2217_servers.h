// Serial servers that speak RFC 2217, in front of a pseudo-terminal that
// the simulated modem holds (flx_modem_peer pty), as child processes of a
// test or a benchmark: Debian's ser2net with a telnet(rfc2217) accepter, and
// pyserial's RFC 2217 port manager run by a few lines of Python.
#ifndef FLX_TEST_RFC2217_SERVERS_H
#define FLX_TEST_RFC2217_SERVERS_H

#include <sys/types.h>

#include <string>

namespace flxtest {

class rfc2217_server {
public:
    // `kind` is "ser2net" or "pyserial"; `device` the pseudo-terminal.
    // `chardelay` is ser2net's wait before it sends what the device said,
    // `nodelay` its TCP_NODELAY (off unless asked for: Nagle's algorithm).
    rfc2217_server(const std::string& kind, const std::string& device, bool chardelay = true,
                   bool nodelay = false);
    ~rfc2217_server();
    rfc2217_server(const rfc2217_server&) = delete;
    rfc2217_server& operator=(const rfc2217_server&) = delete;

    // Empty when the server is there and listening, else why not.
    const std::string& trouble() const { return trouble_; }
    int port() const { return port_; }
    std::string url() const { return "rfc2217://127.0.0.1:" + std::to_string(port_); }

    // Empty when the program `kind` needs is installed, else what is missing.
    static std::string missing(const std::string& kind);

private:
    pid_t pid_ = -1;
    int port_ = 0;
    std::string trouble_;
};

}  // namespace flxtest

#endif
