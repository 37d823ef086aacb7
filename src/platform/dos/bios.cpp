// The BIOS text console (int 10h, page 0) and the BIOS keyboard flags.
// Some BIOSes lose BP in their video services, and a few SI and DI, so
// every call here keeps them itself.
#include "far.h"
#include "platform.h"

namespace {

constexpr uint16_t bios_data_segment = 0x0040;
constexpr uint16_t kb_flags = 0x17;     // shift states and toggles
constexpr uint16_t kb_flags_2 = 0x18;   // left Ctrl/Alt, lock keys held; bit 3 Pause
constexpr uint16_t kb_flags_3 = 0x96;   // bit 2 right Ctrl, bit 3 right Alt held

struct video_regs {
    uint16_t ax, bx, cx, dx;
};

video_regs video(video_regs r) {
    asm volatile("pushl %%ebp\n\tint $0x10\n\tpopl %%ebp"
                 : "+a"(r.ax), "+b"(r.bx), "+c"(r.cx), "+d"(r.dx)
                 :
                 : "esi", "edi", "memory", "cc");
    return r;
}

uint16_t pair(uint8_t high, uint8_t low) { return static_cast<uint16_t>((high << 8) | low); }

}  // namespace

uint8_t bios_video_mode() { return static_cast<uint8_t>(video({0x0F00, 0, 0, 0}).ax); }

void bios_set_video_mode(uint8_t mode) { video({pair(0x00, mode), 0, 0, 0}); }

void bios_set_cursor_shape(uint8_t start, uint8_t end) { video({0x0100, 0, pair(start, end), 0}); }

void bios_set_cursor(uint8_t row, uint8_t column) { video({0x0200, 0, 0, pair(row, column)}); }

void bios_get_cursor(uint8_t* row, uint8_t* column) {
    video_regs r = video({0x0300, 0, 0, 0});
    *row = static_cast<uint8_t>(r.dx >> 8);
    *column = static_cast<uint8_t>(r.dx);
}

void bios_scroll_up(uint8_t lines, uint8_t attribute, uint8_t top, uint8_t left, uint8_t bottom,
                    uint8_t right) {
    video({pair(0x06, lines), pair(attribute, 0), pair(top, left), pair(bottom, right)});
}

uint8_t bios_read_attribute() { return static_cast<uint8_t>(video({0x0800, 0, 0, 0}).ax >> 8); }

void bios_write_char_attr(uint8_t ch, uint8_t attribute) {
    video({pair(0x09, ch), pair(0, attribute), 1, 0});
}

void bios_teletype(uint8_t ch) { video({pair(0x0E, ch), 0x0007, 0, 0}); }

void bios_release_held_keys() {
    far_poke8(bios_data_segment, kb_flags,
              static_cast<uint8_t>(far_peek8(bios_data_segment, kb_flags) & 0xF0));
    far_poke8(bios_data_segment, kb_flags_2,
              static_cast<uint8_t>(far_peek8(bios_data_segment, kb_flags_2) & 0x08));
    far_poke8(bios_data_segment, kb_flags_3,
              static_cast<uint8_t>(far_peek8(bios_data_segment, kb_flags_3) & ~0x0C));
}
