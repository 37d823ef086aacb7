// Where a run of the emulated PC stands, as its wire shows it (the run's
// wire observer, linux_io/wire_observer.h): the step of the download, with
// its virtual time, and what the modem's flash may hold after what it said.
// For a run that is stopped from outside (a stop signal, the wall-time
// limit), so the text is made without allocating memory, as a signal
// handler may do it.
#ifndef FLX_HOST_BIOS_DOS_RUN_POSITION_H
#define FLX_HOST_BIOS_DOS_RUN_POSITION_H

#include <cstddef>

namespace host {

class machine;

// Writes "in the code stage: 1234 of 319998 image bytes sent (virtual time
// S.NNNNNNNNN s)" and the like into `out` (at most `size` bytes, NUL
// included). Returns `out`.
char* run_position(const machine& m, char* out, std::size_t size);

// What the modem's flash may hold, as the wire shows it: untouched until
// the modem has answered a stage entry with 21 (erasing), then no firmware
// or a partial image, until its good verdict on the code.
const char* flash_state();

}  // namespace host

#endif
