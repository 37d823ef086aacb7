// DOS target: payload chunks lie outside the program's 64 KiB segment, each
// on a paragraph boundary, and are addressed by their segment.
#ifndef FLX_PLATFORM_TYPES_H
#define FLX_PLATFORM_TYPES_H
#include <stdint.h>
typedef uint16_t payload_ptr;
// State shared by interrupt handlers and the main line: every access is one
// load or store of the variable.
template <typename T>
using shared = volatile T;
#endif
