// SIGINT, SIGTERM, SIGHUP and every other signal from outside the process
// whose default would end it (SIGUSR1, SIGXCPU, the real-time ones...) end
// a run as a run: the handler only records the signal; the emulated machine notices it at its next platform call (or
// wall-clock wait, or blocked read) and ends the run through DOS's exit
// with ending "signal" and exit code 128 + the signal's number, so that the
// report, the wire trace with its summary, the terminal and the devices are
// all written and given back as on any other end. Standard error says that
// the run was stopped, where it stood on the wire, and what the modem's flash
// may hold (run_position.h). A second signal before the run has ended ends
// the process at once (the terminal and the devices are given back all the
// same). SIGPIPE is ignored: a reader that has gone does not end a download.
#ifndef FLX_HOST_BIOS_DOS_STOP_SIGNALS_H
#define FLX_HOST_BIOS_DOS_STOP_SIGNALS_H

#include <csignal>

namespace host {

// The signal that asked the run to stop; 0 while none has.
extern volatile std::sig_atomic_t stop_signal;

// Installs the handlers (after the terminal is set up: they take these
// signals over from it).
void install_stop_signals();

// Ends the run for the stop signal that came (see above).
[[noreturn]] void end_stopped_run();

// Ends the run when a stop signal has come; returns at once otherwise.
// Called where the machine may end the run (a platform call, a wait).
inline void stop_point() {
    if (stop_signal != 0) end_stopped_run();
}

}  // namespace host

#endif
