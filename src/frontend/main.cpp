// FLX: replaces the firmware in the flash memory of a Norvak modem on a
// serial port. One run, in a fixed order: arguments, image check, consent,
// takeover of keyboard, timer tick and UART, the download chain, the
// configuration file, hand-back, the final message and the exit code.
#include "drivers/keyboard_lock.h"
#include "drivers/serial.h"
#include "drivers/ticks.h"
#include "frontend/break_handler.h"
#include "frontend/confirm.h"
#include "frontend/console.h"
#include "frontend/credits.h"
#include "frontend/messages.h"
#include "frontend/options.h"
#include "frontend/settings.h"
#include "frontend/status.h"
#include "payload/payload.h"
#include "platform.h"
#include "protocol/download.h"

int main(int argc, char** argv) {
    constexpr uint16_t settle_ticks = 12;

    dos_set_break_check(0);
    dos_set_break_handler(break_handler);

    for (int i = 1; i < argc; ++i) {
        status = parse_option(argv[i]);
        if (status != status_go_on) {
            report_status(status);
            break;
        }
    }
    if (status == status_go_on) {
        status = check_base_addr();
        if (status != status_go_on) report_status(status);
    }

    if (settings.verbose != 0 && status == status_go_on) {
        line_output("\nNorvak Modem Software Downloader");
        line_output(rights_line);
        line_output("\nValidation sequence started...");
    }

    if (validate_image() != expected_crc) {
        status = status_corrupt_image;
        report_status(status);
        dos_exit(status_corrupt_image);  // break checking stays off
    }

    if (settings.verbose != 0 && status == status_go_on) line_output("Validation sequence passed!");

    if (status == status_go_on) {
        if (settings.verbose == 0 || settings.skip_confirm != 0) status = status_go_ahead;
        else status = confirm_settings();

        if (status == status_go_ahead) {
            keyboard_lock();
            com_open();

            quiet_ticks = settle_ticks;
            while (quiet_ticks != 0) cpu_relax();

            if (find_modem(2, 1) && loader_stage() && wait_reset() && find_modem(4, 2)) {
                code_stage();
            }

            if (settings.verbose != 0) {
                line_output("");
                console_normal_cursor();
            }
            if (status == status_success) run_config_file();

            com_close();
            keyboard_unlock();
        }
    }

    report_status(status);
    dos_set_break_check(1);
    return exit_code_for(status);
}
