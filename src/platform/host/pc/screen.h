// The BIOS text screen: 80x25 cells of character and attribute, the cursor
// position and shape, the video mode, and the int 10h services on them.
#ifndef FLX_HOST_PC_SCREEN_H
#define FLX_HOST_PC_SCREEN_H

#include <cstdint>
#include <string>

namespace host {

class screen {
public:
    static constexpr int columns = 80;
    static constexpr int rows = 25;
    static constexpr std::uint8_t default_attribute = 0x07;  // light grey on black
    static constexpr std::uint8_t cursor_blink_bits = 0x60, cursor_off = 0x20;
    // The underline cursor that a mode set gives: scan lines 6-7 of a colour
    // mode's 8, 11-12 of the monochrome mode's 14.
    static constexpr std::uint8_t underline_start = 0x06, underline_end = 0x07;
    static constexpr std::uint8_t mono_underline_start = 0x0B, mono_underline_end = 0x0C;

    struct cell {
        std::uint8_t ch = ' ';
        std::uint8_t attr = default_attribute;
    };

    // int 10h services
    std::uint8_t video_mode() const { return mode_; }
    void set_video_mode(std::uint8_t mode);  // clears, attribute 07h, home
    void set_cursor_shape(std::uint8_t start, std::uint8_t end);
    void set_cursor(std::uint8_t row, std::uint8_t column);
    void scroll_up(std::uint8_t lines, std::uint8_t attr, std::uint8_t top,
                   std::uint8_t left, std::uint8_t bottom, std::uint8_t right);
    std::uint8_t read_attribute() const;             // at the cursor
    void write_char_attr(std::uint8_t ch, std::uint8_t attr);  // cursor stays
    void teletype(std::uint8_t ch);                  // BEL, BS, CR, LF, wrap, scroll

    // Observation
    const cell& at(int row, int column) const { return cells_[row][column]; }
    std::string row_text(int row) const;             // CP437 bytes, 80 long
    int cursor_row() const { return row_; }
    int cursor_column() const { return column_; }
    std::uint8_t cursor_start() const { return cursor_start_; }
    std::uint8_t cursor_end() const { return cursor_end_; }
    // Bits 6-5 of the start line 01: no cursor shown.
    bool cursor_hidden() const { return (cursor_start_ & cursor_blink_bits) == cursor_off; }
    int mode_sets() const { return mode_sets_; }     // int 10h 00h calls

    // Set whenever a cell, the cursor or the mode changes; the terminal
    // view clears it when it has drawn the screen.
    bool dirty = true;

private:
    void scroll_window(int lines, std::uint8_t attr, int top, int left,
                       int bottom, int right);

    cell cells_[rows][columns];
    int row_ = 0;
    int column_ = 0;
    std::uint8_t cursor_start_ = 6;
    std::uint8_t cursor_end_ = 7;
    std::uint8_t mode_ = 3;
    int mode_sets_ = 0;
};

}  // namespace host

#endif
