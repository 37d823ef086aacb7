// flx_modem_tcp's listening ports on 127.0.0.1, and where it says which
// ports it got.
#ifndef FLX_SIM_MODEM_TCP_PORTS_H
#define FLX_SIM_MODEM_TCP_PORTS_H

#include <string>
#include <vector>

namespace sim {

struct listening_port {
    int fd = -1;
    int port = 0;
};

// `count` listening sockets, on ports `first`, first + 1, ... (first 0:
// any free ones), in that order. On a port it cannot have, it says so on
// standard error, closes what it opened and returns none.
std::vector<listening_port> listen_on(int first, int count);

// Writes `text` to `port_file` (whole, or not at all) or, when that is "",
// to standard output: where the PC's side is to be found.
void publish(const std::string& text, const std::string& port_file);
// Writes the ports, one a line, as publish does.
void publish_ports(const std::vector<listening_port>& ports, const std::string& port_file);

}  // namespace sim

#endif
