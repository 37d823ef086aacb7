// The USB port listing of flx_many_fake_usb, a test build of flx-many: the
// rows of the file that FLX_FAKE_USB_PORTS names, "serial path" each, in
// place of libserialport's listing of the host's ports. Only that test
// program has it; flx-many itself lists the host's ports.
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "usb_ports.h"

namespace many {

std::multimap<std::string, std::string> usb_serial_ports() {
    std::multimap<std::string, std::string> out;
    const char* path = std::getenv("FLX_FAKE_USB_PORTS");
    std::ifstream in(path ? path : "");
    for (std::string row; std::getline(in, row);) {
        std::istringstream words(row);
        std::string serial, port;
        if (words >> serial >> port) out.emplace(serial, port);
    }
    return out;
}

}  // namespace many
