// Host target: payload chunks are ordinary arrays in the process.
#ifndef FLX_PLATFORM_TYPES_H
#define FLX_PLATFORM_TYPES_H
#include <stdint.h>
typedef const uint8_t* payload_ptr;
#endif
