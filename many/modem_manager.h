// ModemManager probes every new serial port with AT commands, and a probe
// that lands in a download spoils it. flx-many warns when it runs; the udev
// rule that keeps it off the ports is in docs/many.md.
#ifndef FLX_MANY_MODEM_MANAGER_H
#define FLX_MANY_MODEM_MANAGER_H

#include <string>

namespace many {

// True when a process named ModemManager runs on this host (`proc` is the
// proc file system's folder, for tests).
bool modem_manager_running(const std::string& proc = "/proc");

}  // namespace many

#endif
