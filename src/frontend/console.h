// Console output of the front end: standard output in text mode (each "\n"
// goes out as CR LF, as a DOS C runtime writes it), the two message forms,
// and the direct screen writes of the echo and the credits screen.
#ifndef FLX_CONSOLE_H
#define FLX_CONSOLE_H

#include <stdint.h>

// Standard output, unbuffered.
void put_text(const char* text);
// Line output: the text, then a newline.
void line_output(const char* text);
// Formatted output: `format` holds one conversion, filled with `value`:
// %d, %ld, %X with an optional 0 flag and width (%02d, %2d, %3X, %ld).
void formatted_output(const char* format, int32_t value);

// Straight to the screen, not to standard output.
void console_echo(char ch);
// The text attribute in effect when the program started, and its mode.
struct console_state {
    uint8_t mode;
    uint8_t attribute;
};
console_state console_startup_state();
void console_clear(uint8_t attribute);
// Writes `text` from 1-based `column`, `row` with `attribute`.
void console_write_at(uint8_t column, uint8_t row, uint8_t attribute, const char* text);
void console_normal_cursor();
void console_hidden_cursor();

#endif
