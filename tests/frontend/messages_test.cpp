// Status messages, the usage text and the exit code rule, byte for byte as
// DOS writes them to standard output (text mode: CR LF line ends).
#include <gtest/gtest.h>

#include <string>

#include "fresh_process.h"
#include "frontend/messages.h"
#include "pc/machine.h"
#include "texts.h"

namespace {

using flxtest::dos_text;
using flxtest::usage_text;

// Returns all that the emulated DOS has as standard output, not just this message, so each call
// needs a fresh process of its own.
std::string printed_by(int16_t code) {
    report_status(code);
    return host::machine::get().dos.stdout_bytes();
}


// The number shown is 31 whatever the code was, so the text does not tell which code was passed.
const char default_text[] = "  ERROR(31) Unknown message encountered\n\n";

struct message_case {
    int16_t code;
    const char* text;  // as written, before CR LF
};

// Progress messages carry no number, errors show theirs in two digits, and 30 adds a second line.
// The gaps at 2, 17 and 19 belong to the default text.
const message_case message_cases[] = {
    {3, " OK\n"},
    {4, "  ERROR(04) Unknown parameter in command line\n"},
    {5, "  ERROR(05) Non Hexidecimal number\n"},
    {6, "  ERROR(06) Syntax error in /A\n"},
    {7, "  ERROR(07) Unsupported bit rate\n"},
    {8, "  ERROR(08) Syntax error in /B\n"},
    {9, "  ERROR(09) Unsupported COM port\n"},
    {10, "  ERROR(10) Syntax error in /C\n"},
    {11, "  ERROR(11) Unsupported IRQ number\n"},
    {12, "  ERROR(12) Syntax error in /I\n"},
    {13, "  ERROR(13) Modem not responding\n"},
    {14, "  Handshake complete\n"},
    {15, "  ERROR(15) Handshake failed\n"},
    {16, "  ERROR(16) Modem platform not compatible with FLX\n"},
    {18, "  ERROR(18) Modem target country not compatible with FLX\n"},
    {20, "  Modem reports successful download!\n"},
    {21, "  Erasing *FLASH* memory\n"},
    {22, "  Erasure complete!\n"},
    {23, "  Looking for modem\n"},
    {24, "  ERROR(24) Modem reports bad line checksum\n"},
    {25, "  ERROR(25) Modem reports bad CRC\n"},
    {26, "  ERROR(26) Modem reports inter-gap timeout\n"},
    {27, "  ERROR(27) Modem reports block erase error\n"},
    {28, "  ERROR(28) Modem reports write error\n"},
    {29, "  ERROR(29) Modem reports bad programming voltage\n"},
    {30, "  ERROR(30) Modem code is corrupted\nProgram terminated\n"},
    // Outside the table of 30: a base address no serial card can have.
    {33, "  ERROR(33) Unsupported port base address\n"},
};

TEST(Messages, EveryCodeOfTheTablePrintsItsTextInItsForm) {
    for (const auto& c : message_cases) {
        SCOPED_TRACE(c.code);
        FLX_FRESH(EXPECT_EQ(printed_by(c.code), dos_text(c.text)));
    }
}

// The values cover gaps inside the table, both sides of its ends and the limits of int16_t, so a
// lookup without a check at either end would be caught.
TEST(Messages, CodesWithoutAMessageTakeTheDefaultWithAnEmptyLineAfterIt) {
    for (int16_t code : {0, 2, 17, 19, 31, 32, 255, -1, -56, -32768, 32767}) {
        SCOPED_TRACE(code);
        FLX_FRESH(EXPECT_EQ(printed_by(code), dos_text(default_text)));
    }
}

// Code 1 is kept out of the table above because its line is followed by the usage text.
TEST(Messages, RefusalPrintsItsLineThenTheWholeUsageText) {
    FLX_FRESH(EXPECT_EQ(printed_by(1), dos_text(std::string("Download Aborted by User\n") + usage_text)));
}

// The 3 is a status like the others, and exit_code_for passes it on as 3, so a run that ends with
// it does not report success to DOS.
TEST(Messages, UsageTextIsThirteenLinesAndReturnsThree) {
    FLX_FRESH({
        EXPECT_EQ(show_usage(), 3);
        EXPECT_EQ(host::machine::get().dos.stdout_bytes(), dos_text(usage_text));
    });
}

// Only 20 becomes 0. Otherwise the exit code is the low byte of the status: -56 is 0xFFC8 and
// gives 200. A status of 0 needs its own rule, since its low byte would read as success; it gives
// 31, the number in the default message.
TEST(Messages, ExitCodeIsZeroOnlyForSuccess) {
    struct { int16_t status; int exit; } cases[] = {
        {20, 0}, {1, 1}, {3, 3}, {4, 4}, {12, 12}, {13, 13}, {15, 15}, {29, 29},
        {30, 30}, {32, 32}, {33, 33}, {-56, 200}, {-1, 255}, {255, 255},
        // A modem byte 0 left as the final status is not a success.
        {0, 31},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(exit_code_for(c.status), c.exit) << "status " << c.status;
    }
}

}  // namespace
