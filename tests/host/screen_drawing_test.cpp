// The emulated screen as a host terminal shows it: CP437 shown as Unicode,
// attributes as colours, and the screen drawn as ANSI text (checked by
// playing it on a small model of a terminal).
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "linux_io/screen_drawing.h"

namespace {

using host::attribute_sgr;
using host::cp437_to_utf8;
using host::render_ansi;
using host::screen;

// Decodes one UTF-8 string that must hold exactly one code point.
long single_code_point(const std::string& s) {
    // The bytes are read as unsigned because a plain char may be signed: 0xE2 would then be
    // negative and pass for a code below 0x80.
    auto b = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
    if (s.size() == 1 && b(0) < 0x80) return b(0);
    // The lead byte gives five bits and the second six: C3 87 is 3 << 6 | 7 = 0xC7, the Ç.
    if (s.size() == 2 && (b(0) & 0xE0) == 0xC0 && (b(1) & 0xC0) == 0x80)
        return ((b(0) & 0x1F) << 6) | (b(1) & 0x3F);
    // Four bits from the lead byte, then six and six: E2 98 BA gives 0x263A, the ☺ of code 1.
    if (s.size() == 3 && (b(0) & 0xF0) == 0xE0 && (b(1) & 0xC0) == 0x80 && (b(2) & 0xC0) == 0x80)
        return ((b(0) & 0x0F) << 12) | ((b(1) & 0x3F) << 6) | (b(2) & 0x3F);
    // Empty, malformed, four-byte or longer text ends here, and -1 fails the caller's lower bound
    // of 0x20.
    return -1;
}

TEST(Cp437, EveryCodeIsOneDistinctCharacterWithThePcGlyphs) {
    struct glyph_case {
        std::uint8_t ch;
        const char* utf8;
    };
    const glyph_case cases[] = {
        {0x00, " "}, {0x01, "☺"}, {0x02, "☻"}, {0x03, "♥"}, {0x07, "•"}, {0x0D, "♪"},
        {0x10, "►"}, {0x18, "↑"}, {0x1B, "←"}, {0x1F, "▼"}, {'A', "A"}, {'~', "~"},
        {0x7F, "⌂"}, {0x80, "Ç"}, {0x9B, "¢"}, {0xAE, "«"}, {0xB0, "░"}, {0xB1, "▒"},
        {0xB2, "▓"}, {0xB3, "│"}, {0xBA, "║"}, {0xBB, "╗"}, {0xC4, "─"}, {0xC5, "┼"},
        {0xC9, "╔"}, {0xCD, "═"}, {0xCE, "╬"}, {0xD9, "┘"}, {0xDA, "┌"}, {0xDB, "█"},
        {0xDC, "▄"}, {0xDD, "▌"}, {0xDE, "▐"}, {0xDF, "▀"}, {0xE0, "α"}, {0xE1, "ß"},
        {0xE3, "π"}, {0xF8, "°"}, {0xFB, "√"}, {0xFD, "²"}, {0xFE, "■"},
    };
    for (const glyph_case& g : cases) EXPECT_EQ(cp437_to_utf8(g.ch), g.utf8) << int(g.ch);

    std::set<long> seen;
    // Starts at 1 because code 0 is shown as a space and would repeat code 0x20. Code 0xFF must be
    // a character other than that space, though screen_text trims it as a blank.
    for (int ch = 0x01; ch <= 0xFF; ++ch) {
        long u = single_code_point(cp437_to_utf8(static_cast<std::uint8_t>(ch)));
        ASSERT_GE(u, 0x20) << ch;
        // 0x7F stays out of the ASCII range: it is the ⌂ of the table above.
        if (ch >= 0x20 && ch < 0x7F) {
            EXPECT_EQ(u, ch);
        }
        EXPECT_TRUE(seen.insert(u).second) << "code " << ch << " repeats U+" << std::hex << u;
    }
}

TEST(ScreenDrawing, AttributeColoursFollowTheCgaPaletteWithBlinkIgnored) {
    struct colour_case {
        std::uint8_t attr;
        const char* sixteen;
        const char* truecolor;
    };
    // The low four bits are the text colour and bits 4 to 6 the background; bit 7 changes nothing,
    // so 0x9E gives what 0x1E gives. The PC has blue in bit 0 and red in bit 2, ANSI the other way
    // round: in 0x1E, background 1 is blue, ANSI 44, and text 0xE is bright yellow, ANSI 93.
    // Colour 6 is brown, with green at 85 instead of 170. The leading 0 in each sequence resets
    // what was set before.
    const colour_case cases[] = {
        {0x07, "\x1b[0;37;40m", "\x1b[0;38;2;170;170;170;48;2;0;0;0m"},
        {0x1E, "\x1b[0;93;44m", "\x1b[0;38;2;255;255;85;48;2;0;0;170m"},
        {0x9E, "\x1b[0;93;44m", "\x1b[0;38;2;255;255;85;48;2;0;0;170m"},
        {0x5B, "\x1b[0;96;45m", "\x1b[0;38;2;85;255;255;48;2;170;0;170m"},
        {0x4F, "\x1b[0;97;41m", "\x1b[0;38;2;255;255;255;48;2;170;0;0m"},
        {0x06, "\x1b[0;33;40m", "\x1b[0;38;2;170;85;0;48;2;0;0;0m"},
        {0x78, "\x1b[0;90;47m", "\x1b[0;38;2;85;85;85;48;2;170;170;170m"},
        {0x32, "\x1b[0;32;46m", "\x1b[0;38;2;0;170;0;48;2;0;170;170m"},
    };
    for (const colour_case& c : cases) {
        EXPECT_EQ(attribute_sgr(c.attr, false), c.sixteen) << int(c.attr);
        EXPECT_EQ(attribute_sgr(c.attr, true), c.truecolor) << int(c.attr);
    }
}

// A small terminal: cursor addressing, SGR, cursor visibility, UTF-8 text,
// no automatic wrap. Counts the writes into each cell.
struct model_terminal {
    struct cell {
        // A cell that was never drawn keeps this glyph and an empty sgr, so it does not match a
        // cell drawn with an attribute's colours.
        std::string glyph = "?";
        std::string sgr;
        int writes = 0;
    };
    std::vector<std::vector<cell>> cells =
        std::vector<std::vector<cell>>(screen::rows, std::vector<cell>(screen::columns));
    // Counted from 0 like the screen's own cursor, while the H sequence counts from 1.
    int row = 0, column = 0;
    bool cursor_visible = true;
    std::string sgr;
    // Kept in a list so that playing goes on after a bad sequence; expect_shows then fails with
    // the first of them.
    std::vector<std::string> errors;

    // Returns nothing because the ASSERT macros need a void function. A failed one leaves play,
    // not the test that called it.
    void play(const std::string& text) {
        for (std::size_t i = 0; i < text.size();) {
            if (text[i] == '\x1b') {
                ASSERT_LT(i + 1, text.size());
                ASSERT_EQ(text[i + 1], '[');
                std::size_t j = i + 2;
                bool private_mode = j < text.size() && text[j] == '?';
                if (private_mode) ++j;
                std::size_t params = j;
                // Steps over digits and semicolons, so j ends on the letter that names the
                // sequence; running off the end means that the text was cut short.
                while (j < text.size() && (std::isdigit(static_cast<unsigned char>(text[j])) ||
                                           text[j] == ';'))
                    ++j;
                ASSERT_LT(j, text.size());
                std::string p = text.substr(params, j - params);
                char final = text[j];
                if (final == 'H') {
                    // "12;41H" puts the cursor at row 11, column 40.
                    std::size_t semi = p.find(';');
                    row = std::stoi(p.substr(0, semi)) - 1;
                    column = std::stoi(p.substr(semi + 1)) - 1;
                } else if (final == 'm') {
                    // Kept in the form attribute_sgr returns, so the two compare as strings. A new
                    // sequence replaces the old one instead of adding to it, which fits sequences
                    // that start with a reset.
                    sgr = p == "0" ? "" : "\x1b[" + p + "m";
                } else if (private_mode && p == "25") {
                    cursor_visible = final == 'h';
                } else {
                    errors.push_back("unexpected sequence " + p + final);
                }
                i = j + 1;
                continue;
            }
            unsigned char lead = static_cast<unsigned char>(text[i]);
            // The lead byte tells the length, so a glyph of several bytes fills one cell: ╔ starts
            // with 0xE2 and takes three.
            std::size_t n = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
            // After a glyph in column 79 the column is 80, so the drawing must address the cursor
            // again before it writes more.
            if (row < 0 || row >= screen::rows || column < 0 || column >= screen::columns) {
                errors.push_back("text outside the screen");
            } else {
                cell& c = cells[row][column];
                c.glyph = text.substr(i, n);
                c.sgr = sgr;
                ++c.writes;
                ++column;
            }
            i += n;
        }
    }

    void expect_shows(const screen& s, bool truecolor) const {
        // The message is evaluated only on failure, so front() is not called on an empty list.
        EXPECT_TRUE(errors.empty()) << errors.front();
        for (int r = 0; r < screen::rows; ++r)
            for (int c = 0; c < screen::columns; ++c) {
                ASSERT_EQ(cells[r][c].glyph, cp437_to_utf8(s.at(r, c).ch)) << r << "," << c;
                ASSERT_EQ(cells[r][c].sgr, attribute_sgr(s.at(r, c).attr, truecolor))
                    << r << "," << c;
            }
        // Drawing moves the terminal's cursor, so the output has to end by putting it back where
        // the program has it.
        EXPECT_EQ(row, s.cursor_row());
        EXPECT_EQ(column, s.cursor_column());
        EXPECT_EQ(cursor_visible, !s.cursor_hidden());
    }
};

// Leaves the screen's cursor on the cell written; a test that cares where it is sets it
// afterwards.
void put(screen& s, int row, int column, std::uint8_t ch, std::uint8_t attr) {
    s.set_cursor(static_cast<std::uint8_t>(row), static_cast<std::uint8_t>(column));
    s.write_char_attr(ch, attr);
}

TEST(ScreenDrawing, RenderingDrawsEveryCellThenOnlyTheChangedSpans) {
    for (bool truecolor : {false, true}) {
        SCOPED_TRACE(truecolor ? "truecolor" : "16 colours");
        screen s;
        for (int c = 0; c < screen::columns; ++c) put(s, 0, c, 0xCD, 0x1F);
        // The 256 codes fill rows 2 to 5, ending at column 15 of row 5, and each code is its own
        // attribute too, so every attribute is drawn once.
        for (int ch = 0; ch < 256; ++ch)
            put(s, 2 + ch / 80, ch % 80, static_cast<std::uint8_t>(ch),
                static_cast<std::uint8_t>(ch));
        put(s, 24, 79, 0xDB, 0x9C);  // the last cell, blink bit set
        s.set_cursor(12, 40);

        model_terminal t;
        t.play(render_ansi(s, nullptr, truecolor));
        t.expect_shows(s, truecolor);

        // Changes in two rows and a hidden cursor: only those spans are drawn.
        screen before = s;
        // Two changes in one row make one span: columns 11 to 29 of row 5 are unchanged but are
        // drawn again, 21 cells in all.
        put(s, 5, 10, 'x', 0x4E);
        put(s, 5, 30, 'y', 0x4E);
        put(s, 20, 79, 0xB1, 0x02);
        s.set_cursor(7, 3);
        s.set_cursor_shape(0x20, 0x00);
        // Only the counts are cleared. The glyphs stay, so expect_shows also proves that the cells
        // left out of the second drawing were still right.
        for (auto& line : t.cells)
            for (auto& c : line) c.writes = 0;
        t.play(render_ansi(s, &before, truecolor));
        t.expect_shows(s, truecolor);
        for (int r = 0; r < screen::rows; ++r)
            for (int c = 0; c < screen::columns; ++c) {
                bool in_span = (r == 5 && c >= 10 && c <= 30) || (r == 20 && c == 79);
                ASSERT_EQ(t.cells[r][c].writes, in_span ? 1 : 0) << r << "," << c;
            }

        // Nothing changed: nothing to send. The cursor alone: no text.
        EXPECT_EQ(render_ansi(s, &s, truecolor), "");
        before = s;
        s.set_cursor_shape(0x06, 0x07);
        s.set_cursor(0, 0);
        std::string moved = render_ansi(s, &before, truecolor);
        EXPECT_EQ(moved, "\x1b[1;1H\x1b[?25h");
        t.play(moved);
        t.expect_shows(s, truecolor);
    }
}

TEST(ScreenDrawing, ScreenTextKeepsRowsFromFirstToLastNonBlankTrimmed) {
    screen s;
    s.set_cursor(3, 2);
    for (char ch : std::string("Hello   ")) s.teletype(static_cast<std::uint8_t>(ch));
    put(s, 5, 0, 0xC9, 0x0E);
    put(s, 5, 1, 0xCD, 0x0E);
    put(s, 5, 79, 0xFF, 0x0E);  // a blank to trim, like a space
    put(s, 7, 4, 0x00, 0x70);   // character 0: blank too
    // Row 3 is the first kept and row 5 the last; row 4 between them stays as an empty line. The
    // indent is kept and the spaces after Hello go. Row 7 holds only character 0, so it adds
    // nothing.
    EXPECT_EQ(host::screen_text(s), "  Hello\n\n╔═\n");
    EXPECT_EQ(host::screen_text(screen{}), "");
}

}  // namespace
