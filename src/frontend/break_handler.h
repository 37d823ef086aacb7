// The Ctrl-C / Ctrl-Break handler of the whole run (int 23h).
#ifndef FLX_BREAK_HANDLER_H
#define FLX_BREAK_HANDLER_H

#include <stdint.h>

// Drops every key waiting and returns 1: DOS resumes the call it was in.
int16_t break_handler();

#endif
