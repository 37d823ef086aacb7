/*
 * Sends text to standard output through DOS and draws on the screen through the BIOS. Plain text
 * goes from put_text or line_output straight to put_bytes, the one place where line ends are
 * expanded. Formatted text first passes through convert and put_char into a buffer local to
 * formatted_output, which put_bytes empties when it is full and once more at the end. Callers
 * count screen positions from 1, the BIOS from 0.
 */
#include "frontend/console.h"

#include "platform.h"

namespace {

uint16_t text_length(const char* text) {
    uint16_t n = 0;
    while (text[n] != '\0') ++n;
    return n;
}

// Writes `count` bytes in text mode: LF becomes CR LF.
void put_bytes(const char* bytes, uint16_t count) {
    // First byte not yet written: "a\nb" goes out as three writes, a, CR LF and b.
    uint16_t start = 0;
    for (uint16_t i = 0; i < count; ++i) {
        if (bytes[i] == '\n') {
            if (i > start) dos_write_stdout(bytes + start, static_cast<uint16_t>(i - start));
            dos_write_stdout("\r\n", 2);
            start = static_cast<uint16_t>(i + 1);
        }
    }
    if (count > start) dos_write_stdout(bytes + start, static_cast<uint16_t>(count - start));
}

// Output gathered in a small buffer and written whenever it fills, so that
// neither a long text nor a wide field can run past it.
struct out_buffer {
    char bytes[64];
    uint16_t n;
};

// Flushes before storing, not after, so n stays at most 64 and the last characters wait for the
// final put_bytes in formatted_output.
void put_char(out_buffer& out, char c) {
    if (out.n == sizeof out.bytes) {
        put_bytes(out.bytes, out.n);
        out.n = 0;
    }
    out.bytes[out.n++] = c;
}

// One conversion of `format` at `conv` (just past the '%'), written to
// `out`; returns how many format characters it used.
uint16_t convert(const char* conv, int32_t value, out_buffer& out) {
    uint16_t i = 0;
    bool zero_pad = false;
    if (conv[i] == '0') { zero_pad = true; ++i; }
    uint16_t width = 0;
    while (conv[i] >= '0' && conv[i] <= '9') width = static_cast<uint16_t>(width * 10 + (conv[i++] - '0'));
    if (conv[i] == 'l') ++i;
    char kind = conv[i];
    // The terminator is not counted, so the caller's loop still meets it and stops.
    if (kind != '\0') ++i;

    // Room for the 10 digits of the largest decimal magnitude, 2147483648; sign and padding bypass
    // this array.
    char digits[12];
    uint16_t n = 0;
    bool negative = false;
    uint32_t magnitude;
    if (kind == 'X') {
        magnitude = static_cast<uint32_t>(value);
        do {
            uint32_t d = magnitude & 0xF;
            digits[n++] = static_cast<char>(d < 10 ? '0' + d : 'A' + (d - 10));
            magnitude >>= 4;
        } while (magnitude != 0);
    } else {
        negative = value < 0;
        // Negated as unsigned, because the lowest value has no positive int32_t: -2147483648 gives
        // 2147483648.
        magnitude = negative ? 0u - static_cast<uint32_t>(value) : static_cast<uint32_t>(value);
        do {
            digits[n++] = static_cast<char>('0' + magnitude % 10);
            magnitude /= 10;
        } while (magnitude != 0);
    }
    uint16_t length = static_cast<uint16_t>(n + (negative ? 1 : 0));
    // A zero pad goes after the sign, a blank pad before it: -5 gives "-05" for %03d and " -5" for
    // %3d.
    if (negative && zero_pad) put_char(out, '-');
    for (uint16_t pad = length; pad < width; ++pad) put_char(out, zero_pad ? '0' : ' ');
    if (negative && !zero_pad) put_char(out, '-');
    while (n > 0) put_char(out, digits[--n]);
    return i;
}

}  // namespace

void put_text(const char* text) { put_bytes(text, text_length(text)); }

void line_output(const char* text) {
    put_text(text);
    put_bytes("\n", 1);
}

void formatted_output(const char* format, int32_t value) {
    out_buffer out;
    out.n = 0;
    for (uint16_t i = 0; format[i] != '\0';) {
        if (format[i] == '%' && format[i + 1] != '\0') {
            // Skips the '%' and what convert used: for %02d it returns 3, so i moves on by 4.
            i = static_cast<uint16_t>(i + 1 + convert(format + i + 1, value, out));
        } else {
            put_char(out, format[i++]);
        }
    }
    put_bytes(out.bytes, out.n);
}

void console_echo(char ch) { bios_teletype(static_cast<uint8_t>(ch)); }

console_state console_startup_state() {
    console_state s;
    s.mode = bios_video_mode();
    s.attribute = bios_read_attribute();
    return s;
}

namespace {
constexpr uint8_t screen_rows = 25, screen_columns = 80;
constexpr uint8_t last_row = screen_rows - 1, last_column = screen_columns - 1;
}  // namespace

void console_clear(uint8_t attribute) {
    bios_scroll_up(0, attribute, 0, 0, last_row, last_column);
    bios_set_cursor(0, 0);
}

void console_write_at(uint8_t column, uint8_t row, uint8_t attribute, const char* text) {
    uint8_t c = static_cast<uint8_t>(column - 1);
    for (uint16_t i = 0; text[i] != '\0' && c < screen_columns; ++i, ++c) {
        bios_set_cursor(static_cast<uint8_t>(row - 1), c);
        bios_write_char_attr(static_cast<uint8_t>(text[i]), attribute);
    }
    // Text that reaches column 80 leaves c at 80, off the screen; the cursor then rests on the
    // last column, index 79.
    bios_set_cursor(static_cast<uint8_t>(row - 1), c < screen_columns ? c : last_column);
}

void console_normal_cursor() {
    // The underline: scan lines 11-12 of the monochrome mode's 14, 6-7 of a
    // colour mode's 8.
    constexpr uint8_t monochrome_mode = 7;
    constexpr uint8_t mono_start = 0x0B, mono_end = 0x0C, colour_start = 0x06, colour_end = 0x07;
    if (bios_video_mode() == monochrome_mode) bios_set_cursor_shape(mono_start, mono_end);
    else bios_set_cursor_shape(colour_start, colour_end);
}

void console_hidden_cursor() {
    constexpr uint8_t cursor_off = 0x20;  // start line bit 5: no cursor
    bios_set_cursor_shape(cursor_off, 0x00);
}
