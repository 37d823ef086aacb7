#include "frontend/confirm.h"

#include "frontend/console.h"
#include "frontend/letters.h"
#include "frontend/settings.h"
#include "frontend/status.h"
#include "platform.h"

int16_t confirm_settings() {
    put_text("\n\nCurrent Settings :\n\n");
    if (settings.com_port == custom_port) put_text("  COM Port   : CUSTOM\n");
    else formatted_output("  COM Port   :%2d\n", settings.com_port);
    formatted_output("  IRQ Number :%2d\n", settings.irq);
    formatted_output("  Base Addr  : 0x%3X\n", settings.base_addr);
    formatted_output("  Bit Rate   : %ld bps\n\n", static_cast<int32_t>(settings.rate_hundreds) * 100);
    put_text("DOWNLOAD USING THESE SETTINGS? (Y/N) : ");

    for (;;) {
        // Read without echo: Ctrl-C is an ordinary key here, not a break.
        char key = static_cast<char>(dos_read_key());
        if (key == '\0') {
            // An extended key (F-keys, arrows) comes as 0 and its scan code;
            // the scan code is not a letter typed (Shift-F6 would read as Y).
            dos_read_key();
            continue;
        }
        key = upper_case(key);
        if (key == 'N') {
            console_echo('N');
            put_text("\n");
            return status_refused;
        }
        if (key == 'Y') {
            console_echo('Y');
            put_text("\n");
            return status_go_ahead;
        }
    }
}
