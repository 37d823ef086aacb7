#include "linux_io/host_ports.h"

#include <cstdio>
#include <cstdlib>

#include "pc/machine.h"
#include "linux_io/rfc2217_line.h"
#include "linux_io/serial_device_line.h"
#include "linux_io/wire_trace.h"

namespace host {

bool parse_line_choice(const com_port& port, const std::string& value, line_choice& out,
                       std::string& error) {
    out = {};
    std::string v = value.empty() ? (std::string(port.name) == "COM2" ? "sim" : "none") : value;
    if (v == "none") return true;
    if (v == "absent") {
        out.kind = line_kind::absent;
        return true;
    }
    if (v == "sim") {
        out.kind = line_kind::sim;
        return true;
    }
    if (v.rfind("tcp:", 0) == 0) {
        out.kind = line_kind::tcp;
        out.where = v.substr(4);
        std::string why;
        if (!parse_tcp_address(out.where, out.tcp, why)) {
            error = why;
            return false;
        }
        return true;
    }
    if (v.rfind("rfc2217://", 0) == 0) {
        out.kind = line_kind::rfc2217;
        out.where = v.substr(10);
        return parse_rfc2217_address(out.where, out.tcp, error);
    }
    if (v.find('/') != std::string::npos) {
        out.kind = line_kind::device;
        out.where = v;
        return true;
    }
    error = std::string(port.name) + " can be \"none\" (a card with no cable), \"absent\" (no card), "
            "\"sim\" (the simulated modem), a serial device (/dev/ttyUSB0) or tcp:host:port "
            "(rfc2217://host:port for a serial server that carries the bit rate)";
    return false;
}

bool choose_lines(std::array<line_choice, 4>& out, std::string& error) {
    for (std::size_t i = 0; i < com_ports.size(); ++i) {
        std::string var = std::string("FLX_") + com_ports[i].name;
        const char* value = std::getenv(var.c_str());
        std::string why;
        if (!parse_line_choice(com_ports[i], value ? value : "", out[i], why)) {
            error = var + "=" + (value ? value : "") + ": " + why;
            return false;
        }
    }
    return true;
}

std::string device_error(const std::string& reason) {
    std::string ports = host_serial_ports();
    return reason + "\nthe serial ports of this machine:\n" + (ports.empty() ? "  (none found)\n" : ports);
}

bool plug_ports(machine& m, const std::array<line_choice, 4>& choices,
                const std::function<line&(uart&)>& make_sim, wire_trace* trace, std::string& error) {
    for (std::size_t i = 0; i < com_ports.size(); ++i) {
        const com_port& p = com_ports[i];
        const line_choice& c = choices[i];
        if (c.kind == line_kind::absent) continue;
        uart& u = m.add_uart(p.base, p.irq);
        line* l = nullptr;
        std::string said;
        std::string var = std::string("FLX_") + p.name + "=";
        switch (c.kind) {
        case line_kind::unplugged:
        case line_kind::absent:
            break;
        case line_kind::sim:
            l = &make_sim(u);
            said = "simulated modem";
            break;
        case line_kind::device: {
            std::string why;
            auto d = serial_device_line::open(m.clock, u, p.name, c.where, why);
            if (!d) {
                error = device_error(var + c.where + ": " + why);
                return false;
            }
            said = c.where + (d->has_modem_lines() ? "" : " (it has no modem control lines)");
            watch(m.clock, *d);
            l = d.release();  // lives until the process ends
            break;
        }
        case line_kind::rfc2217: {
            auto t = rfc2217_line::connect(m.clock, u, p.name, c.tcp, trace, error);
            if (!t) {
                error = var + "rfc2217://" + c.where + ": " + error;
                return false;
            }
            said = t->what();
            watch(m.clock, *t);
            l = t.release();
            break;
        }
        case line_kind::tcp: {
            std::string why;
            auto t = tcp_line::connect(m.clock, u, p.name, c.tcp, why);
            if (!t) {
                error = var + "tcp:" + c.where + ": " + why;
                return false;
            }
            said = t->what();
            watch(m.clock, *t);
            l = t.release();
            break;
        }
        }
        if (!l) continue;
        u.attach(trace ? trace->wrap(p.name, *l) : *l);
        std::fprintf(stderr, "%s: %s\n", p.name, said.c_str());
    }
    return true;
}

}  // namespace host
