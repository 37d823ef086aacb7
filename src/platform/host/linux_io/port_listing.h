// flx --list-ports: the host's serial ports as a user choosing a line needs
// them: each port with its /dev/serial/by-id and by-path names and its USB
// maker, product and serial number (libserialport's listing).
#ifndef FLX_HOST_LINUX_IO_PORT_LISTING_H
#define FLX_HOST_LINUX_IO_PORT_LISTING_H

#include <string>

namespace host {

std::string port_listing();

}  // namespace host

#endif
