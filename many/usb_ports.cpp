/*
 * Lists the host's serial ports and keeps USB ones with a non-empty serial number; ports sharing a
 * serial each keep an entry.
 */
#include "usb_ports.h"

#include <libserialport.h>

namespace many {

std::multimap<std::string, std::string> usb_serial_ports() {
    std::multimap<std::string, std::string> out;
    sp_port** ports = nullptr;
    if (sp_list_ports(&ports) != SP_OK || !ports) return out;
    for (int i = 0; ports[i]; ++i) {
        if (sp_get_port_transport(ports[i]) != SP_TRANSPORT_USB) continue;
        const char* serial = sp_get_port_usb_serial(ports[i]);
        if (serial && *serial) out.emplace(serial, sp_get_port_name(ports[i]));
    }
    // The entries in out hold their own strings, so they outlast the list.
    sp_free_port_list(ports);
    return out;
}

}  // namespace many
