// The host's serial ports as a user looking for an adapter needs them:
// libserialport finds them (sysfs on Linux) with their USB descriptions.
#include <libserialport.h>

#include <string>

#include "linux_io/serial_device_line.h"

namespace host {

std::string host_serial_ports() {
    sp_port** ports = nullptr;
    if (sp_list_ports(&ports) != SP_OK || !ports) return "";
    std::string text;
    for (int i = 0; ports[i]; ++i) {
        sp_port* p = ports[i];
        text += "  ";
        text += sp_get_port_name(p);
        if (const char* d = sp_get_port_description(p); d && *d) text += std::string("  ") + d;
        if (sp_get_port_transport(p) == SP_TRANSPORT_USB) {
            auto field = [&](const char* label, const char* value) {
                if (value && *value) text += std::string(", ") + label + " " + value;
            };
            text += "  (USB";
            field("maker", sp_get_port_usb_manufacturer(p));
            field("product", sp_get_port_usb_product(p));
            field("serial number", sp_get_port_usb_serial(p));
            text += ")";
        }
        text += "\n";
    }
    sp_free_port_list(ports);
    return text;
}

}  // namespace host
