// The messages of the status codes, the usage text, and the exit code rule.
#ifndef FLX_MESSAGES_H
#define FLX_MESSAGES_H

#include <stdint.h>

// Prints the message of `code` on standard output.
void report_status(int16_t code);
// Prints the usage text; returns 3.
int16_t show_usage();
// The process exit code for a final status.
uint8_t exit_code_for(int16_t final_status);

#endif
