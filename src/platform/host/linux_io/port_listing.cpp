/*
 * Builds the text of the port list: it first gathers the udev links by the device each resolves
 * to, then walks libserialport's ports and puts the matching links under each.
 */
#include "linux_io/port_listing.h"

#include <libserialport.h>
#include <limits.h>
#include <stdlib.h>

#include <filesystem>
#include <map>
#include <vector>

namespace host {

std::string port_listing() {
    // The stable names udev gives each device, by the device they lead to.
    std::map<std::string, std::vector<std::string>> names;
    // A directory that does not exist sets `ec` and yields no entries instead of throwing.
    for (const char* dir : {"/dev/serial/by-id", "/dev/serial/by-path"}) {
        std::error_code ec;
        for (const auto& e : std::filesystem::directory_iterator(dir, ec)) {
            char target[PATH_MAX];
            // A link that leads nowhere is left out.
            if (::realpath(e.path().c_str(), target)) names[target].push_back(e.path().string());
        }
    }
    std::string text;
    sp_port** ports = nullptr;
    if (sp_list_ports(&ports) == SP_OK && ports) {
        for (int i = 0; ports[i]; ++i) {
            sp_port* p = ports[i];
            std::string name = sp_get_port_name(p);
            text += name;
            if (const char* d = sp_get_port_description(p); d && *d) text += std::string("  ") + d;
            text += "\n";
            if (sp_get_port_transport(p) == SP_TRANSPORT_USB) {
                auto field = [&](const char* label, const char* value) {
                    if (value && *value) text += std::string("  ") + label + ": " + value + "\n";
                };
                field("USB maker", sp_get_port_usb_manufacturer(p));
                field("USB product", sp_get_port_usb_product(p));
                field("USB serial number", sp_get_port_usb_serial(p));
                if (const char* s = sp_get_port_usb_serial(p); s && *s) text += std::string("  as a line: usb:") + s + "\n";
            }
            char resolved[PATH_MAX];
            // The port's name is resolved too, so that it matches the keys above; if that fails,
            // the name itself is looked up. A device without links gets an empty list.
            for (const std::string& n : names[::realpath(name.c_str(), resolved) ? resolved : name]) text += "  " + n + "\n";
        }
        // Frees the ports, so their names must be copied into `text` before this.
        sp_free_port_list(ports);
    }
    if (text.empty()) text = "no serial ports found\n";
    return text;
}

}  // namespace host
