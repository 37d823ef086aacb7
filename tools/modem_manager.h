// ModemManager (on most desktop Linux systems) probes every new serial port
// with AT commands, and a probe that lands in a download spoils it; one that
// holds the port makes the open fail as busy. flx and flx-many warn when it
// runs and a line is a serial device of the host. Shared by both programs,
// which know nothing else of each other; it depends on nothing but the
// standard library.
#ifndef FLX_TOOLS_MODEM_MANAGER_H
#define FLX_TOOLS_MODEM_MANAGER_H

#include <string>

namespace modem_manager {

// True when a process named ModemManager runs on this host (`proc` is the
// proc file system's folder; tests give a folder of their own).
bool running(const std::string& proc = "/proc");

// The warning, one line without its program's prefix: what ModemManager
// does and where the udev rule that keeps it off the ports is.
extern const char warning[];

}  // namespace modem_manager

#endif
