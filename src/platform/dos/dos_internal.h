// What the DOS backend's files share among themselves.
#ifndef FLX_DOS_INTERNAL_H
#define FLX_DOS_INTERNAL_H

#include <stdint.h>

#include "platform.h"

extern "C" uint16_t dos_psp_segment;  // stored by the entry code

// The int 23h entry, calling `fn`.
far_handler break_entry(break_fn fn);

// Writes `message` and a line end to standard output and ends the program
// with exit code 255: for a fault of the program itself.
[[noreturn]] void dos_fatal(const char* message);

#endif
