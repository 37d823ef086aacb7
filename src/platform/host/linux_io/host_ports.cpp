/*
 * Finds a COM port's index by its I/O base, so 0x2F8 gives 1, and words the refusal of a device
 * with the host's ports listed.
 */
#include "linux_io/host_ports.h"

#include "linux_io/serial_device_line.h"

namespace host {

int com_port_at(std::uint16_t base) {
    for (std::size_t i = 0; i < com_ports.size(); ++i) {
        if (com_ports[i].base == base) return static_cast<int>(i);
    }
    return -1;
}

std::string device_error(const std::string& reason) {
    std::string ports = host_serial_ports();
    return reason + "\nthe serial ports of this machine:\n" + (ports.empty() ? "  (none found)\n" : ports);
}

}  // namespace host
