// The emulated PC's serial ports: COM1 to COM4 at their usual bases and
// IRQs, as a PC emulator's configuration names its serial lines. What is
// behind each (FLX_COMn, --port) is chosen and built by the wiring
// (wiring/line_values.h, wiring/port_wiring.h).
#ifndef FLX_HOST_LINUX_IO_HOST_PORTS_H
#define FLX_HOST_LINUX_IO_HOST_PORTS_H

#include <array>
#include <cstdint>
#include <string>

namespace host {

struct com_port {
    const char* name;
    std::uint16_t base;
    int irq;
};
inline constexpr std::array<com_port, 4> com_ports{{
    {"COM1", 0x3F8, 4}, {"COM2", 0x2F8, 3}, {"COM3", 0x3E8, 4}, {"COM4", 0x2E8, 3}}};
inline constexpr std::size_t default_port = 1;  // COM2, where FLX looks when told nothing

// The port at `base`, or -1 when none of the four is there.
int com_port_at(std::uint16_t base);

// The text that a device that cannot be opened is refused with: the reason
// and the serial ports the host has.
std::string device_error(const std::string& reason);

}  // namespace host

#endif
