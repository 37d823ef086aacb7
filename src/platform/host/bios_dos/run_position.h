// Where a run of the emulated PC stands, told in one line: its virtual time,
// the platform calls made so far, and the function the last one came from.
// For a run that is stopped from outside (a wall-time limit), so the text is
// made without allocating memory, as a signal handler may do it.
#ifndef FLX_HOST_BIOS_DOS_RUN_POSITION_H
#define FLX_HOST_BIOS_DOS_RUN_POSITION_H

#include <cstddef>

namespace host {

class machine;

// Writes "virtual time S.NNNNNNNNN s, platform call N from FUNCTION" into
// `out` (at most `size` bytes, NUL included); FUNCTION is the symbol the
// program exports for that code (mangled), or its address. Returns `out`.
char* run_position(const machine& m, char* out, std::size_t size);

}  // namespace host

#endif
