// The emulated PC's serial ports: COM1 to COM4 at their usual bases and
// IRQs, each wired by FLX_COMn to nothing, to the simulated modem, to a host
// serial device or to a TCP connection, as a PC emulator's configuration
// wires its serial lines. The simulated modem sits on COM2 when nothing is set.
#ifndef FLX_HOST_LINUX_IO_HOST_PORTS_H
#define FLX_HOST_LINUX_IO_HOST_PORTS_H

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "pc/line.h"
#include "linux_io/tcp_line.h"
#include "pc/uart.h"

namespace host {

class machine;
class wire_trace;

struct com_port {
    const char* name;
    std::uint16_t base;
    int irq;
};
inline constexpr std::array<com_port, 4> com_ports{{
    {"COM1", 0x3F8, 4}, {"COM2", 0x2F8, 3}, {"COM3", 0x3E8, 4}, {"COM4", 0x2E8, 3}}};

enum class line_kind {
    unplugged,  // the card is there, no cable: nothing answers
    absent,     // no card at that base: its ports read 0xFF
    sim,        // the simulated modem
    device,     // a host serial device
    tcp,        // a TCP connection
    rfc2217,    // a TCP connection to a serial server that carries the bit rate (RFC 2217)
};

struct line_choice {
    line_kind kind = line_kind::unplugged;
    std::string where;  // the device path, or host:port
    tcp_address tcp;
};

// What FLX_COMn=`value` asks for on `port` (an empty value: the default).
// False, with the reason, when it means nothing.
bool parse_line_choice(const com_port& port, const std::string& value, line_choice& out,
                       std::string& error);
// The choices of the environment for the four ports.
bool choose_lines(std::array<line_choice, 4>& out, std::string& error);
inline bool is_real(line_kind k) {
    return k == line_kind::device || k == line_kind::tcp || k == line_kind::rfc2217;
}

// The text that FLX_COMn=... is refused with when a device cannot be opened:
// the reason and the serial ports the host has.
std::string device_error(const std::string& reason);

// Plugs the cards and opens the lines (the simulated modems through
// `make_sim`), each wrapped by `trace` when there is one. Says on standard
// error what each port with a cable has. False, with the reason, when a
// line cannot be opened.
bool plug_ports(machine& m, const std::array<line_choice, 4>& choices,
                const std::function<line&(uart&)>& make_sim, wire_trace* trace, std::string& error);

}  // namespace host

#endif
