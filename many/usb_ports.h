// The host's USB serial ports by their serial numbers (libserialport's
// listing), for lines named usb:<serial>.
#ifndef FLX_MANY_USB_PORTS_H
#define FLX_MANY_USB_PORTS_H

#include <map>
#include <string>

namespace many {

// Serial number -> port path, one entry per port that has one.
std::multimap<std::string, std::string> usb_serial_ports();

}  // namespace many

#endif
