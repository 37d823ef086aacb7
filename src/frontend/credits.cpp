#include "frontend/credits.h"

#include "frontend/console.h"
#include "frontend/letters.h"
#include "frontend/status.h"
#include "platform.h"

const char rights_line[] = "Copyright (c) 2026 The FLX authors. All rights reserved.";

namespace {

// A role padded to 55 characters, ": ", a name; the longest ends in column 80
// when written from column 8.
const char credit_1[] = "Design and programming of the downloader               : The FLX authors";
const char credit_2[] = "Download protocol and payload images                   : The FLX authors";
const char credit_3[] = "Testing on the emulated PC and in DOSBox               : FLX contributors";

constexpr uint8_t attr_title = 0x5B;    // light cyan on magenta
constexpr uint8_t attr_version = 0x4F;  // bright white on red
constexpr uint8_t attr_white = 0x0F;    // bright white on black
constexpr uint8_t attr_yellow = 0x0E;
constexpr uint8_t attr_green = 0x02;
constexpr uint8_t attr_light_red = 0x0C;
// Blink and foreground bits of an attribute: its background made black.
constexpr uint8_t attr_on_black = 0x8F;

}  // namespace

int16_t show_credits(const char* option) {
    const char switch_letters[] = "NVK";
    for (uint16_t i = 0; i < 3; ++i) {
        // The end of the argument stops the comparison before reading past it.
        if (option[i] == '\0' || upper_case(option[i]) != switch_letters[i]) return status_information;
    }

    console_state startup = console_startup_state();
    uint8_t attribute = static_cast<uint8_t>(startup.attribute & attr_on_black);
    console_clear(attribute);
    console_write_at(20, 1, attr_title, "Norvak Modem Software Downloader");
    console_write_at(33, 2, attr_version, " Version 1.00 ");
    console_write_at(8, 4, attr_white, rights_line);
    console_write_at(8, 7, attr_yellow, credit_1);
    console_write_at(8, 9, attr_green, credit_2);
    console_write_at(8, 11, attr_light_red, credit_3);
    console_write_at(2, 25, attr_white, "Hit any key...");

    while (dos_key_pending() == 0) cpu_relax();
    // An extended key comes as 0 and its scan code: both are taken, or the
    // scan code would be left for whatever reads the keyboard next.
    if (dos_read_key() == 0) dos_read_key();

    bios_set_video_mode(startup.mode);
    console_clear(startup.attribute);
    return status_information;
}
