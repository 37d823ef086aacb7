// The question before the download.
#ifndef FLX_CONFIRM_H
#define FLX_CONFIRM_H

#include <stdint.h>

// Shows the settings and waits for Y or N: 23 for Y, 1 for N.
int16_t confirm_settings();

#endif
