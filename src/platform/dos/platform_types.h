// DOS target: payload chunks lie outside the program's 64 KiB segment, each
// on a paragraph boundary, and are addressed by their segment.
#ifndef FLX_PLATFORM_TYPES_H
#define FLX_PLATFORM_TYPES_H
#include <stdint.h>
typedef uint16_t payload_ptr;
#endif
