// How the emulated screen is drawn on a host terminal: CP437 shown as
// Unicode, attributes as SGR colours, and the cells as ANSI text.
#ifndef FLX_HOST_LINUX_IO_SCREEN_DRAWING_H
#define FLX_HOST_LINUX_IO_SCREEN_DRAWING_H

#include <cstdint>
#include <string>

#include "pc/screen.h"

namespace host {

// CP437 code point as UTF-8 (0x00 as a blank).
std::string cp437_to_utf8(std::uint8_t ch);

// SGR sequence for a text attribute: CGA colours, the foreground's bright
// bit as a bright colour, the blink bit ignored. `truecolor` gives the exact
// CGA palette, otherwise the terminal's 16 colours.
std::string attribute_sgr(std::uint8_t attr, bool truecolor);

// ANSI text that turns a terminal showing `before` into one showing `now`
// (cells, cursor position and visibility); `before` nullptr: draw it all.
std::string render_ansi(const screen& now, const screen* before, bool truecolor);

// The screen as plain UTF-8 lines, from the first non-blank row to the last,
// trailing blanks of each row trimmed, each line ended by "\n".
std::string screen_text(const screen& s);

}  // namespace host

#endif
