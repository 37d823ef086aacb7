// The address of a TCP line ("host:port"), as flx reads it: a file of its
// own, that takes nothing else of the emulated PC, so that flx-many reads an
// address as flx does without linking the emulated PC.
#ifndef FLX_HOST_LINUX_IO_TCP_ADDRESS_H
#define FLX_HOST_LINUX_IO_TCP_ADDRESS_H

#include <string>

namespace host {

struct tcp_address {
    std::string host;
    std::string port;
};
// "host:port", "[v6 address]:port". False, with the reason, when it is not one.
bool parse_tcp_address(const std::string& text, tcp_address& out, std::string& error);

}  // namespace host

#endif
