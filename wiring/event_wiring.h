// The event stream (FLX_EVENTS, linux_io/event_stream.h) wired into a run:
// its end told at every end of the run, its start once the ports are plugged.
#ifndef FLX_HOST_WIRING_EVENT_WIRING_H
#define FLX_HOST_WIRING_EVENT_WIRING_H

#include <memory>
#include <string>

#include "linux_io/event_stream.h"
#include "monitor.h"
#include "wiring/host_settings.h"
#include "wiring/port_wiring.h"

namespace host {

// The stream FLX_EVENTS asks for (null without it), with the xoff event's
// threshold of `s`, told the end of `run` however it ends. Null with `why`
// set when its file cannot be written.
std::unique_ptr<event_stream> wire_events(machine& m, const host_settings& s, wired_run& run, std::string& why);

// Tells the start, once `run` is wired from `s`: the stream listens to its
// observer from then on.
void start_events(event_stream* events, machine& m, wired_run& run, const host_settings& s,
                  const sim::expected_images& images);

}  // namespace host

#endif
