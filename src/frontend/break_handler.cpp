/*
 * Empties the DOS key queue on a break, then resumes.
 */
#include "frontend/break_handler.h"

#include "platform.h"

int16_t break_handler() {
    while (dos_key_pending() != 0) dos_read_key();
    return 1;
}
