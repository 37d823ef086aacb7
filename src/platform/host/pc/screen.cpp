#include "pc/screen.h"

#include <algorithm>

namespace host {

namespace {
constexpr std::uint8_t mode_monochrome = 7;
constexpr std::uint8_t mode_keep_memory = 0x80;  // bit 7 of AL: do not clear
constexpr std::uint8_t ch_bell = 0x07;
constexpr std::uint8_t ch_backspace = 0x08;
constexpr std::uint8_t ch_line_feed = 0x0A;
constexpr std::uint8_t ch_carriage_return = 0x0D;
}  // namespace

void screen::set_video_mode(std::uint8_t mode) {
    // Departure: every text mode keeps the 80x25 cell array; 40-column and
    // graphics modes are only remembered, because the program sets back the
    // mode it found and never draws in another one.
    mode_ = static_cast<std::uint8_t>(mode & ~mode_keep_memory);
    ++mode_sets_;
    if (!(mode & mode_keep_memory)) {
        for (auto& line : cells_)
            for (auto& c : line) c = cell{};
    }
    row_ = 0;
    column_ = 0;
    if (mode_ == mode_monochrome) {
        cursor_start_ = mono_underline_start;
        cursor_end_ = mono_underline_end;
    } else {
        cursor_start_ = underline_start;
        cursor_end_ = underline_end;
    }
    dirty = true;
}

void screen::set_cursor_shape(std::uint8_t start, std::uint8_t end) {
    cursor_start_ = start;
    cursor_end_ = end;
    dirty = true;
}

void screen::set_cursor(std::uint8_t row, std::uint8_t column) {
    // Departure: a position off the page is held at its last row or column;
    // the BIOS would keep it and write past the visible cells.
    row_ = std::min<int>(row, rows - 1);
    column_ = std::min<int>(column, columns - 1);
    dirty = true;
}

void screen::scroll_window(int lines, std::uint8_t attr, int top, int left, int bottom,
                           int right) {
    int height = bottom - top + 1;
    if (lines <= 0 || lines >= height) lines = height;  // 0 or too many: clear it all
    for (int r = top; r <= bottom; ++r) {
        int from = r + lines;
        for (int c = left; c <= right; ++c) {
            cells_[r][c] = from <= bottom ? cells_[from][c] : cell{' ', attr};
        }
    }
    dirty = true;
}

void screen::scroll_up(std::uint8_t lines, std::uint8_t attr, std::uint8_t top,
                       std::uint8_t left, std::uint8_t bottom, std::uint8_t right) {
    int b = std::min<int>(bottom, rows - 1);
    int r = std::min<int>(right, columns - 1);
    if (top > b || left > r) return;  // an empty window: nothing to move
    scroll_window(lines, attr, top, left, b, r);
}

std::uint8_t screen::read_attribute() const { return cells_[row_][column_].attr; }

void screen::write_char_attr(std::uint8_t ch, std::uint8_t attr) {
    cells_[row_][column_] = cell{ch, attr};
    dirty = true;
}

void screen::teletype(std::uint8_t ch) {
    switch (ch) {
    case ch_bell:
        return;  // Departure: the BIOS beeps; the emulated PC has no speaker.
    case ch_backspace:
        if (column_ > 0) --column_;
        dirty = true;
        return;
    case ch_carriage_return:
        column_ = 0;
        dirty = true;
        return;
    case ch_line_feed:
        break;
    default:
        // Text mode teletype writes the character only; the cell keeps its
        // attribute.
        cells_[row_][column_].ch = ch;
        if (++column_ < columns) {
            dirty = true;
            return;
        }
        column_ = 0;
        break;
    }
    // A new line: down one row, or scroll the whole screen up by one when
    // already on the last. As the BIOS does, the new bottom row takes the
    // attribute of the cell at the cursor (after a wrap, column 0).
    if (row_ < rows - 1) {
        ++row_;
        dirty = true;
        return;
    }
    scroll_window(1, cells_[row_][column_].attr, 0, 0, rows - 1, columns - 1);
}

std::string screen::row_text(int row) const {
    std::string s;
    s.reserve(columns);
    for (const cell& c : cells_[row]) s += static_cast<char>(c.ch);
    return s;
}

}  // namespace host
