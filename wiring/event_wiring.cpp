#include "wiring/event_wiring.h"

#include <unistd.h>

#include <climits>

#include "linux_io/host_ports.h"
#include "linux_io/wire_observer.h"
#include "pc/machine.h"
#include "sha256.h"

namespace host {

std::unique_ptr<event_stream> wire_events(machine& m, const host_settings& s, wired_run& run, std::string& why) {
    auto events = event_stream::from_environment(s.events_xoff, why);
    if (events) events->end_with(m, [&run] { return run.ports.report_text(run.flx_port); });
    return events;
}

void start_events(event_stream* events, machine& m, wired_run& run, const host_settings& s,
                  const sim::expected_images& images) {
    if (!events || !run.ports.observer) return;
    std::array<port_line, 4> ports;
    bool any_sim = false;
    std::string fault = s.modem_fault;
    for (std::size_t i = 0; i < com_ports.size(); ++i) {
        const line_value& v = s.lines[i];
        ports[i] = {com_ports[i].name, v.text.empty() ? (v.kind ? v.kind->form->name : "none") : v.text, v.card()};
        if (v.kind && v.kind->form->simulated) {
            // The fault of the modem on FLX's port (or the first), as its line names it.
            if (!any_sim || static_cast<int>(i) == s.flx_port) fault = v.arg.empty() ? s.modem_fault : v.arg;
            any_sim = true;
        }
    }
    // Which build ran where, with which image: the code image is what the modem keeps.
    char host[HOST_NAME_MAX + 1] = {};
    if (::gethostname(host, sizeof host - 1) != 0) host[0] = '\0';
    const run_identity who{FLX_BUILD_VERSION, host, sha256_hex(images.code.data(), images.code.size()), images.code.size()};
    events->start(m, *run.ports.observer, ports, s.command_tail, any_sim, fault, s.modem_set, who);
}

}  // namespace host
