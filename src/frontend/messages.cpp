/*
 * Turns a status code into text on standard output and into the process exit code. report_status
 * looks the code up in a table indexed by code minus 1, with a separate entry for the bad base
 * address, and prints the text in the form stored beside it. Codes without a text of their own
 * fall back to the default message. exit_code_for does not use the table; it reduces the final
 * status to one byte.
 */
#include "frontend/messages.h"

#include "frontend/console.h"
#include "frontend/status.h"

namespace {

enum message_form : uint8_t {
    form_line,       // the text, then a newline
    form_formatted,  // "%02d" filled with the code; carries its own newline
    form_default,    // the default message
};

// Entries of form_default hold a null text, so the form must be tested before the text is used.
struct message {
    uint8_t form;
    const char* text;
};

// The 31 is plain text, not a conversion: this message goes through line_output and shows 31
// whatever the code was.
const char default_message[] = "  ERROR(31) Unknown message encountered\n";

// Codes 1 to 30, in order.
const message messages[30] = {
    {form_line, "Download Aborted by User"},
    {form_default, nullptr},
    {form_line, " OK"},
    {form_formatted, "  ERROR(%02d) Unknown parameter in command line\n"},
    {form_formatted, "  ERROR(%02d) Non Hexidecimal number\n"},
    {form_formatted, "  ERROR(%02d) Syntax error in /A\n"},
    {form_formatted, "  ERROR(%02d) Unsupported bit rate\n"},
    {form_formatted, "  ERROR(%02d) Syntax error in /B\n"},
    {form_formatted, "  ERROR(%02d) Unsupported COM port\n"},
    {form_formatted, "  ERROR(%02d) Syntax error in /C\n"},
    {form_formatted, "  ERROR(%02d) Unsupported IRQ number\n"},
    {form_formatted, "  ERROR(%02d) Syntax error in /I\n"},
    {form_formatted, "  ERROR(%02d) Modem not responding\n"},
    {form_line, "  Handshake complete"},
    {form_formatted, "  ERROR(%02d) Handshake failed\n"},
    {form_formatted, "  ERROR(%02d) Modem platform not compatible with FLX\n"},
    {form_default, nullptr},
    {form_formatted, "  ERROR(%02d) Modem target country not compatible with FLX\n"},
    {form_default, nullptr},
    {form_line, "  Modem reports successful download!"},
    {form_line, "  Erasing *FLASH* memory"},
    {form_line, "  Erasure complete!"},
    {form_line, "  Looking for modem"},
    {form_formatted, "  ERROR(%02d) Modem reports bad line checksum\n"},
    {form_formatted, "  ERROR(%02d) Modem reports bad CRC\n"},
    {form_formatted, "  ERROR(%02d) Modem reports inter-gap timeout\n"},
    {form_formatted, "  ERROR(%02d) Modem reports block erase error\n"},
    {form_formatted, "  ERROR(%02d) Modem reports write error\n"},
    {form_formatted, "  ERROR(%02d) Modem reports bad programming voltage\n"},
    {form_formatted, "  ERROR(%02d) Modem code is corrupted\nProgram terminated\n"},
};

// Outside the table of codes 1 to 30.
const message bad_base_message = {form_formatted, "  ERROR(%02d) Unsupported port base address\n"};

// line_output adds a newline to each entry, so one that ends in its own is followed by a blank
// line.
const char* const usage_lines[13] = {
    "Usage :\n",
    " flx [/c=n] [/i=n] [/a=n] [/b=n] [/?]",
    "      /c=n : Com Port where n = 1,2,3,4",
    "      /i=n : IRQ Number where n = 2,3,4,5,7",
    "      /a=n : Port Base Addr where n = Hex Address of Port",
    "      /b=n : Bit Rate Where n = 9600,19200,38400,57600,115200",
    "      /q   : Quiet switch for use with batch files",
    "      /?   : This message\n",
    "EXAMPLES   : The command to set FLX to com port 1 with a bit rate of 19200 :",
    "                  flx /c=1 /b=19200 <cr>\n",
    "             The command to set a custom port at com port 3 address but an",
    "             IRQ at 2 :",
    "                  flx /c=3 /i=2 <cr>\n",
};

}  // namespace

void report_status(int16_t code) {
    const message* m = nullptr;
    // The range test keeps the index inside the table: code 4 takes messages[3], while 0, 31 and
    // 32 leave m null and get the default message.
    if (code >= 1 && code <= 30) m = &messages[code - 1];
    if (code == status_bad_base) m = &bad_base_message;
    if (m == nullptr || m->form == form_default) {
        line_output(default_message);
        return;
    }
    if (m->form == form_formatted) {
        // The code itself fills %02d, so 4 prints as ERROR(04).
        formatted_output(m->text, code);
        return;
    }
    line_output(m->text);
    // Of all the codes, a refusal alone brings up the usage text.
    if (code == status_refused) show_usage();
}

int16_t show_usage() {
    for (const char* line : usage_lines) line_output(line);
    return status_information;
}

uint8_t exit_code_for(int16_t final_status) {
    if (final_status == status_success) return 0;
    // A status that would read as success although the download did not
    // succeed (a modem byte 0 left as the final status) exits with the
    // number that its message shows.
    if ((final_status & 0xFF) == 0) return status_default_message;
    // 33 exits as 33; a negative status keeps its low byte, so -1 would exit as 255.
    return static_cast<uint8_t>(final_status & 0xFF);
}
