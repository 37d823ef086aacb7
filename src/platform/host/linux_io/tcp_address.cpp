/*
 * Splits an address text into host and port strings and checks the port's range. The host is not
 * looked up here, and `out` is written only after every check has passed.
 */
#include "linux_io/tcp_address.h"

namespace host {

bool parse_tcp_address(const std::string& text, tcp_address& out, std::string& error) {
    std::string host, port;
    if (!text.empty() && text[0] == '[') {
        std::size_t close = text.find(']');
        if (close == std::string::npos || close + 1 >= text.size() || text[close + 1] != ':') {
            error = "an IPv6 address is written [address]:port";
            return false;
        }
        // In "[::1]:2217" the bracket closes at index 4, so the host is the 3 characters from 1
        // and the port starts at 6.
        host = text.substr(1, close - 1);
        port = text.substr(close + 2);
    } else {
        std::size_t colon = text.rfind(':');
        if (colon == std::string::npos) {
            error = "a TCP line is written tcp:host:port";
            return false;
        }
        host = text.substr(0, colon);
        port = text.substr(colon + 1);
    }
    if (host.empty()) {
        error = "no host before the port";
        return false;
    }
    // Five digits at most, checked before std::stoul runs, so that it can neither throw nor
    // overflow.
    bool digits = !port.empty() && port.size() <= 5;
    for (char c : port) digits = digits && c >= '0' && c <= '9';
    if (!digits || std::stoul(port) == 0 || std::stoul(port) > 65535) {
        error = "the port must be a number from 1 to 65535";
        return false;
    }
    out = {host, port};
    return true;
}

}  // namespace host
