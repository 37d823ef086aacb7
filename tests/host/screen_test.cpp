// The BIOS text screen: each int 10h service the program uses, and the
// teletype's line handling.
#include <gtest/gtest.h>

#include <string>

#include "pc/screen.h"

namespace {

using host::screen;

// Every row r holds the letter 'A' + r, its attribute 0x10 + r.
screen lettered() {
    // Rows run from 'A' with 0x10 to 'Y' with 0x28, so a cell that moved tells which row it came
    // from. The cursor is left at row 24, column 79.
    screen s;
    for (int r = 0; r < screen::rows; ++r) {
        for (int c = 0; c < screen::columns; ++c) {
            s.set_cursor(static_cast<std::uint8_t>(r), static_cast<std::uint8_t>(c));
            s.write_char_attr(static_cast<std::uint8_t>('A' + r),
                              static_cast<std::uint8_t>(0x10 + r));
        }
    }
    return s;
}

TEST(Screen, SetVideoModeClearsHomesAndGivesTheModesNormalCursor) {
    struct mode_case {
        std::uint8_t mode, start, end;
    };
    // The first element names its type because the loop cannot deduce one from bare braces.
    for (mode_case mc : {mode_case{3, 0x06, 0x07}, {7, 0x0B, 0x0C}, {2, 0x06, 0x07}}) {
        screen s = lettered();
        // Hides the cursor first, so that the checks below show the mode setting its shape anew.
        s.set_cursor_shape(0x20, 0x00);
        s.set_video_mode(mc.mode);
        EXPECT_EQ(s.video_mode(), mc.mode);
        EXPECT_EQ(s.mode_sets(), 1);
        EXPECT_EQ(s.cursor_row(), 0);
        EXPECT_EQ(s.cursor_column(), 0);
        EXPECT_EQ(s.cursor_start(), mc.start);
        EXPECT_EQ(s.cursor_end(), mc.end);
        EXPECT_FALSE(s.cursor_hidden());
        for (int r = 0; r < screen::rows; ++r) {
            EXPECT_EQ(s.row_text(r), std::string(80, ' '));
            for (int c = 0; c < screen::columns; ++c) ASSERT_EQ(s.at(r, c).attr, 0x07);
        }
    }
    // With bit 7 of the mode the cells are kept.
    screen s = lettered();
    s.set_video_mode(0x83);
    // Bit 7 is not part of the mode reported: 0x83 reads back as 3.
    EXPECT_EQ(s.video_mode(), 3);
    EXPECT_EQ(s.at(5, 5).ch, 'F');
}

TEST(Screen, CursorIsHiddenWhenItsStartLineHasBit5WithoutBit6) {
    struct shape_case {
        std::uint8_t start;
        bool hidden;
    };
    // The line number in the low bits does not matter: 0x20, 0x26 and 0x3F hide the cursor, while
    // 0x60 has bit 6 as well and shows it.
    for (shape_case sc : {shape_case{0x20, true}, {0x26, true}, {0x3F, true}, {0x06, false},
                          {0x60, false}, {0x40, false}, {0x00, false}}) {
        screen s;
        s.set_cursor_shape(sc.start, 0x07);
        EXPECT_EQ(s.cursor_hidden(), sc.hidden) << int(sc.start);
        // The byte reads back whole, with its hiding bit.
        EXPECT_EQ(s.cursor_start(), sc.start);
    }
}

TEST(Screen, WriteCharAttrAndReadAttributeWorkAtTheCursorWhichStays) {
    screen s;
    // On the last cell a write that moved the cursor would wrap or scroll, so this is where
    // staying put shows best.
    s.set_cursor(24, 79);
    s.write_char_attr(0xDB, 0x4E);
    EXPECT_EQ(s.at(24, 79).ch, 0xDB);
    EXPECT_EQ(s.at(24, 79).attr, 0x4E);
    EXPECT_EQ(s.read_attribute(), 0x4E);
    EXPECT_EQ(s.cursor_row(), 24);
    EXPECT_EQ(s.cursor_column(), 79);
    s.set_cursor(0, 0);
    EXPECT_EQ(s.read_attribute(), 0x07);
    // Off the page the cursor is held at the last row and column.
    s.set_cursor(30, 200);
    EXPECT_EQ(s.cursor_row(), 24);
    EXPECT_EQ(s.cursor_column(), 79);
}

TEST(Screen, ScrollUpMovesOnlyTheWindowAndFillsWithTheAttribute) {
    struct scroll_case {
        const char* what;
        // The window's edges are inclusive: top 2 and bottom 5 make four rows.
        std::uint8_t lines, top, left, bottom, right;
        int moved_by;  // rows the content moved up; 0: cleared
        // The edges after clamping to the screen: bottom 40 and right 200 become 24 and 79.
        int bottom_used, right_used;
    };
    // With one line, row 2 takes the 'D' of row 3 and row 5 goes blank. With three lines over rows
    // 2 to 8, rows 2 to 5 take rows 5 to 8, and rows 6 to 8 go blank. Scrolling the four rows 2 to
    // 5 by four or more leaves nothing to move, the same result as zero.
    const scroll_case cases[] = {
        {"one line", 1, 2, 10, 5, 20, 1, 5, 20},
        {"three lines", 3, 2, 10, 8, 20, 3, 8, 20},
        {"zero clears", 0, 2, 10, 5, 20, 0, 5, 20},
        {"as many as the window clears", 4, 2, 10, 5, 20, 0, 5, 20},
        {"more than the window clears", 200, 2, 10, 5, 20, 0, 5, 20},
        {"window clamped to the screen", 1, 20, 70, 40, 200, 1, 24, 79},
        {"whole screen", 0, 0, 0, 24, 79, 0, 24, 79},
    };
    for (const scroll_case& k : cases) {
        SCOPED_TRACE(k.what);
        screen s = lettered();
        s.scroll_up(k.lines, 0x3C, k.top, k.left, k.bottom, k.right);
        for (int r = 0; r < screen::rows; ++r) {
            for (int c = 0; c < screen::columns; ++c) {
                // Cells outside the window must keep their own letter and attribute, which catches
                // a scroll that moves whole rows.
                bool inside = r >= k.top && r <= k.bottom_used && c >= k.left && c <= k.right_used;
                int from = r + k.moved_by;
                screen::cell want;
                if (!inside) {
                    want = {static_cast<std::uint8_t>('A' + r), static_cast<std::uint8_t>(0x10 + r)};
                } else if (k.moved_by > 0 && from <= k.bottom_used) {
                    want = {static_cast<std::uint8_t>('A' + from),
                            static_cast<std::uint8_t>(0x10 + from)};
                } else {
                    want = {' ', 0x3C};
                }
                ASSERT_EQ(s.at(r, c).ch, want.ch) << "row " << r << " column " << c;
                ASSERT_EQ(s.at(r, c).attr, want.attr) << "row " << r << " column " << c;
            }
        }
    }
}

TEST(Screen, TeletypeWritesCharactersAndHandlesControlCodes) {
    screen s;
    s.set_cursor(3, 0);
    s.write_char_attr(' ', 0x1E);  // the cell keeps its attribute under teletype
    // The literal is split after \x07 because the c would otherwise be read as another hex digit.
    // The bell takes no cell, and after "abc" two backspaces go to column 1 without erasing. X
    // replaces the b, the return goes to column 0 and Z replaces the a, which leaves "ZXc" and the
    // cursor at column 1.
    for (char ch : std::string("ab\x07" "c\b\bX\rZ")) s.teletype(static_cast<std::uint8_t>(ch));
    EXPECT_EQ(s.row_text(3).substr(0, 4), "ZXc ");
    EXPECT_EQ(s.at(3, 0).attr, 0x1E);
    EXPECT_EQ(s.cursor_row(), 3);
    EXPECT_EQ(s.cursor_column(), 1);

    // Backspace stops at column 0; line feed keeps the column.
    s.teletype('\r');
    s.teletype('\b');
    EXPECT_EQ(s.cursor_column(), 0);
    s.set_cursor(3, 7);
    s.teletype('\n');
    EXPECT_EQ(s.cursor_row(), 4);
    EXPECT_EQ(s.cursor_column(), 7);
}

TEST(Screen, TeletypeWrapsAtColumn80) {
    screen s;
    s.set_cursor(10, 78);
    s.teletype('x');
    s.teletype('y');
    // The wrap comes at once with the character in column 79, not when the next one is written.
    EXPECT_EQ(s.cursor_row(), 11);
    EXPECT_EQ(s.cursor_column(), 0);
    s.teletype('z');
    EXPECT_EQ(s.at(10, 78).ch, 'x');
    EXPECT_EQ(s.at(10, 79).ch, 'y');
    EXPECT_EQ(s.at(11, 0).ch, 'z');
}

TEST(Screen, TeletypeOnTheLastRowScrollsWithTheAttributeAtTheCursor) {
    // Line feed: the new bottom row takes the attribute of the cell the
    // cursor is on.
    screen s = lettered();
    s.set_cursor(24, 5);
    // The row already holds 'Y' with attribute 0x28; 0x4F sets this one cell apart, so the fill
    // shows where its attribute was read.
    s.write_char_attr('Y', 0x4F);
    s.teletype('\n');
    EXPECT_EQ(s.cursor_row(), 24);
    EXPECT_EQ(s.cursor_column(), 5);
    EXPECT_EQ(s.row_text(0), std::string(80, 'B'));
    // The cell written in row 24 has moved up with its row, while the cursor stayed on the last
    // row.
    EXPECT_EQ(s.at(23, 5).ch, 'Y');
    EXPECT_EQ(s.row_text(24), std::string(80, ' '));
    for (int c = 0; c < screen::columns; ++c) ASSERT_EQ(s.at(24, c).attr, 0x4F);

    // A wrap off the last cell: the attribute of column 0 of the last row.
    screen w = lettered();
    w.set_cursor(24, 0);
    // Column 0 has 0x2A and column 79 still 0x28. The fill below is 0x2A, so it was read after the
    // cursor wrapped to column 0.
    w.write_char_attr('Y', 0x2A);
    w.set_cursor(24, 79);
    w.teletype('!');
    EXPECT_EQ(w.cursor_row(), 24);
    EXPECT_EQ(w.cursor_column(), 0);
    // The character is stored before the scroll, so it goes up to row 23 with the rest of its row.
    EXPECT_EQ(w.at(23, 79).ch, '!');
    EXPECT_EQ(w.at(23, 0).ch, 'Y');
    for (int c = 0; c < screen::columns; ++c) ASSERT_EQ(w.at(24, c).attr, 0x2A);
}

}  // namespace
