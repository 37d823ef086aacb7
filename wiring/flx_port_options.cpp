#include "wiring/flx_port_options.h"

#include "frontend/letters.h"
#include "frontend/options.h"
#include "frontend/settings.h"
#include "frontend/status.h"

namespace host {

namespace {

// /? and the credits switch: parse_option shows text for them on the screen,
// which does not exist yet; each ends the pass (status_information).
bool shows_text(const std::string& a) {
    return a.size() >= 2 && a[0] == '/' && (a[1] == '?' || upper_case(a[1]) == 'N');
}

}  // namespace

flx_port_options flx_port_from(const std::vector<std::string>& args) {
    // The program's settings are put back as they were: FLX starts from its
    // own, untouched by this reading.
    const settings_record saved = settings;
    settings = default_settings;
    flx_port_options p;
    p.base = settings.base_addr;
    p.irq = settings.irq;
    for (const std::string& a : args) {
        if (shows_text(a) || parse_option(a.c_str()) != status_go_on) {
            p.stopped = true;  // the port as it stood before the argument FLX stops at
            break;
        }
        p.base = settings.base_addr;
        p.irq = settings.irq;
    }
    settings = saved;
    return p;
}

}  // namespace host
