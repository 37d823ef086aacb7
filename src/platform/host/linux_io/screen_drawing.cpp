// The emulated screen drawn on a terminal: CP437 characters as Unicode,
// text attributes as SGR colours, and the cells as ANSI text.
#include "linux_io/screen_drawing.h"

namespace host {

namespace {

// CP437 as Unicode, with the glyphs that the PC's character generator shows
// for the control codes.
constexpr char16_t cp437[256] = {
    0x0020, 0x263A, 0x263B, 0x2665, 0x2666, 0x2663, 0x2660, 0x2022,  // 00
    0x25D8, 0x25CB, 0x25D9, 0x2642, 0x2640, 0x266A, 0x266B, 0x263C,
    0x25BA, 0x25C4, 0x2195, 0x203C, 0x00B6, 0x00A7, 0x25AC, 0x21A8,  // 10
    0x2191, 0x2193, 0x2192, 0x2190, 0x221F, 0x2194, 0x25B2, 0x25BC,
    0x0020, 0x0021, 0x0022, 0x0023, 0x0024, 0x0025, 0x0026, 0x0027,  // 20
    0x0028, 0x0029, 0x002A, 0x002B, 0x002C, 0x002D, 0x002E, 0x002F,
    0x0030, 0x0031, 0x0032, 0x0033, 0x0034, 0x0035, 0x0036, 0x0037,  // 30
    0x0038, 0x0039, 0x003A, 0x003B, 0x003C, 0x003D, 0x003E, 0x003F,
    0x0040, 0x0041, 0x0042, 0x0043, 0x0044, 0x0045, 0x0046, 0x0047,  // 40
    0x0048, 0x0049, 0x004A, 0x004B, 0x004C, 0x004D, 0x004E, 0x004F,
    0x0050, 0x0051, 0x0052, 0x0053, 0x0054, 0x0055, 0x0056, 0x0057,  // 50
    0x0058, 0x0059, 0x005A, 0x005B, 0x005C, 0x005D, 0x005E, 0x005F,
    0x0060, 0x0061, 0x0062, 0x0063, 0x0064, 0x0065, 0x0066, 0x0067,  // 60
    0x0068, 0x0069, 0x006A, 0x006B, 0x006C, 0x006D, 0x006E, 0x006F,
    0x0070, 0x0071, 0x0072, 0x0073, 0x0074, 0x0075, 0x0076, 0x0077,  // 70
    0x0078, 0x0079, 0x007A, 0x007B, 0x007C, 0x007D, 0x007E, 0x2302,
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7,  // 80
    0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE, 0x00EC, 0x00C4, 0x00C5,
    0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9,  // 90
    0x00FF, 0x00D6, 0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192,
    0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA, 0x00BA,  // A0
    0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB,
    0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562, 0x2556,  // B0
    0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510,
    0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F,  // C0
    0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x2567,
    0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B,  // D0
    0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580,
    0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4,  // E0
    0x03A6, 0x0398, 0x03A9, 0x03B4, 0x221E, 0x03C6, 0x03B5, 0x2229,
    0x2261, 0x00B1, 0x2265, 0x2264, 0x2320, 0x2321, 0x00F7, 0x2248,  // F0
    0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0,
};

// The CGA palette in attribute order, as 0xRRGGBB.
constexpr std::uint32_t cga_rgb[16] = {
    0x000000, 0x0000AA, 0x00AA00, 0x00AAAA, 0xAA0000, 0xAA00AA, 0xAA5500, 0xAAAAAA,
    0x555555, 0x5555FF, 0x55FF55, 0x55FFFF, 0xFF5555, 0xFF55FF, 0xFFFF55, 0xFFFFFF,
};
// CGA colour number (blue, green, red bits) to ANSI colour number (red,
// green, blue bits).
constexpr int cga_to_ansi[8] = {0, 4, 2, 6, 1, 5, 3, 7};

// The three codes that the table shows as an empty cell: 0x00 and the space both become U+0020,
// 0xFF becomes U+00A0. Only the character counts, so a blank on a coloured background is blank
// here too.
bool is_blank(std::uint8_t ch) { return ch == 0x00 || ch == ' ' || ch == 0xFF; }

}  // namespace

// The table gives the Unicode value, which is then encoded by size: one byte below 0x80, two below
// 0x800, otherwise three. No entry needs four, since char16_t ends at 0xFFFF and the table holds
// no surrogates. Control codes come out as glyphs, so a cell holding 0x1B prints the arrow U+2190
// and does not start a terminal sequence.
std::string cp437_to_utf8(std::uint8_t ch) {
    char16_t u = cp437[ch];
    std::string s;
    if (u < 0x80) {
        s += static_cast<char>(u);
    } else if (u < 0x800) {
        // For example 0xE1 is U+00DF, which gives C3 9F.
        s += static_cast<char>(0xC0 | (u >> 6));
        s += static_cast<char>(0x80 | (u & 0x3F));
    } else {
        // For example the full block 0xDB is U+2588: 2 goes into E2, the middle six bits 0x16 into
        // 96 and the low six 0x08 into 88.
        s += static_cast<char>(0xE0 | (u >> 12));
        s += static_cast<char>(0x80 | ((u >> 6) & 0x3F));
        s += static_cast<char>(0x80 | (u & 0x3F));
    }
    return s;
}

// The sequence starts with 0, a reset, so the result never depends on the colours set before it
// and render_ansi can send it after any other attribute.
std::string attribute_sgr(std::uint8_t attr, bool truecolor) {
    int fg = attr & 0x0F;
    int bg = (attr >> 4) & 0x07;  // bit 7 is blink (or bright background): ignored
    std::string s = "\x1b[0;";
    if (truecolor) {
        auto rgb = [](std::uint32_t c) {
            return std::to_string(c >> 16) + ';' + std::to_string((c >> 8) & 0xFF) + ';' +
                   std::to_string(c & 0xFF);
        };
        s += "38;2;" + rgb(cga_rgb[fg]) + ";48;2;" + rgb(cga_rgb[bg]);
    } else {
        // The bright bit picks the 90 range instead of 30, and the low three bits go through
        // cga_to_ansi because the two numberings swap red and blue. Attribute 0x1E has foreground
        // 14 and background 1, which gives 90 + 3 and 40 + 4, so "0;93;44".
        s += std::to_string((fg & 8 ? 90 : 30) + cga_to_ansi[fg & 7]) + ';' +
             std::to_string(40 + cga_to_ansi[bg]);
    }
    return s + 'm';
}

// Each row is narrowed to the span from its first to its last changed cell, and that whole span is
// sent, unchanged cells in between included. `before` must be what the terminal really shows, as
// cells equal in both are not sent again.
std::string render_ansi(const screen& now, const screen* before, bool truecolor) {
    std::string out;
    int current_attr = -1;  // unknown: the first cell drawn sets it
    for (int r = 0; r < screen::rows; ++r) {
        int first = 0, last = screen::columns - 1;
        if (before) {
            auto same = [&](int c) {
                return now.at(r, c).ch == before->at(r, c).ch &&
                       now.at(r, c).attr == before->at(r, c).attr;
            };
            while (first <= last && same(first)) ++first;
            while (last >= first && same(last)) --last;
            // The two scans have crossed: the row is unchanged and needs not even a cursor move.
            if (first > last) continue;
        }
        if (out.empty()) out += "\x1b[?25l";  // no cursor flicker while drawing
        // Terminal rows and columns count from 1. Placing the cursor for every row means that
        // nothing rests on how the terminal wraps after the last column.
        out += "\x1b[" + std::to_string(r + 1) + ';' + std::to_string(first + 1) + 'H';
        for (int c = first; c <= last; ++c) {
            const screen::cell& cell = now.at(r, c);
            // Colours are sent only where they change, and the last ones carry over to the next
            // row drawn.
            if (cell.attr != current_attr) {
                out += attribute_sgr(cell.attr, truecolor);
                current_attr = cell.attr;
            }
            out += cp437_to_utf8(cell.ch);
        }
    }
    // False without a `before`, so a full draw always states the cursor.
    bool cursor_same = before && before->cursor_row() == now.cursor_row() &&
                       before->cursor_column() == now.cursor_column() &&
                       before->cursor_hidden() == now.cursor_hidden();
    // No cell was drawn and the cursor is as it was: the empty string tells the caller there is
    // nothing to write.
    if (out.empty() && cursor_same) return out;
    // Still -1 when only the cursor changed; otherwise the colours of the last cell would stick to
    // whatever is printed next.
    if (current_attr >= 0) out += "\x1b[0m";
    out += "\x1b[" + std::to_string(now.cursor_row() + 1) + ';' +
           std::to_string(now.cursor_column() + 1) + 'H';
    // Stated even when the visibility did not change, because drawing cells hid the cursor above.
    out += now.cursor_hidden() ? "\x1b[?25l" : "\x1b[?25h";
    return out;
}

std::string screen_text(const screen& s) {
    std::string lines[screen::rows];
    // Both stay -1 on a blank screen; the last loop then does not run and the result is empty.
    int first = -1, last = -1;
    for (int r = 0; r < screen::rows; ++r) {
        // The number of cells to keep, 0 for a blank row. Blanks before the last visible character
        // stay, so columns keep their places.
        int end = screen::columns;
        while (end > 0 && is_blank(s.at(r, end - 1).ch)) --end;
        for (int c = 0; c < end; ++c) lines[r] += cp437_to_utf8(s.at(r, c).ch);
        // Only rows with something visible move the bounds; a blank row between two of them is
        // still written, as an empty line.
        if (end > 0) {
            if (first < 0) first = r;
            last = r;
        }
    }
    std::string out;
    for (int r = first; r >= 0 && r <= last; ++r) out += lines[r] + '\n';
    return out;
}

}  // namespace host
