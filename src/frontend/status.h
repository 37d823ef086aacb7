// The one shared run status: every step stores its outcome here, and the
// value left at the end is reported and becomes the exit code.
#ifndef FLX_STATUS_H
#define FLX_STATUS_H

#include <stdint.h>

extern int16_t status;

// Codes that the program's own steps store.
enum status_code : int16_t {
    status_refused = 1,          // the user answered N
    status_go_on = 2,            // no error so far; option accepted
    status_information = 3,      // /? or the credits switch done
    status_unknown_option = 4,
    status_not_hex = 5,
    status_syntax_a = 6,
    status_bad_rate = 7,
    status_syntax_b = 8,
    status_bad_com = 9,
    status_syntax_c = 10,
    status_bad_irq = 11,
    status_syntax_i = 12,
    status_no_response = 13,
    status_handshake_ok = 14,
    status_handshake_failed = 15,
    status_platform_refused = 16,
    status_country_refused = 18,
    status_success = 20,
    status_erasing = 21,
    status_erased = 22,
    status_go_ahead = 23,
    status_corrupt_image = 30,
    status_default_message = 31,  // the number the default message shows
    status_unexpected_byte = 32,
    status_bad_base = 33,  // a base address no serial card can have
};

#endif
