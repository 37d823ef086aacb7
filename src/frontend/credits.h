// The credits screen behind the unlisted switch /nvk, and the rights line
// that it shares with the start-up banner.
#ifndef FLX_CREDITS_H
#define FLX_CREDITS_H

#include <stdint.h>

extern const char rights_line[];

// Gets the argument from its option letter on; shows the screen when the
// letters are NVK in any case; returns 3 either way.
int16_t show_credits(const char* option);

#endif
