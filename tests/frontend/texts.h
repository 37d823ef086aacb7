// Console texts the tests compare with, as the program writes them.
#ifndef FLX_TEST_TEXTS_H
#define FLX_TEST_TEXTS_H

#include <string>

namespace flxtest {

// Text mode: each "\n" goes to standard output as CR LF.
inline std::string dos_text(const std::string& s) {
    std::string out;
    for (char c : s) {
        if (c == '\n') out += "\r\n";
        else out += c;
    }
    return out;
}

// The usage text, before CR LF.
inline const char usage_text[] =
    "Usage :\n\n"
    " flx [/c=n] [/i=n] [/a=n] [/b=n] [/?]\n"
    "      /c=n : Com Port where n = 1,2,3,4\n"
    "      /i=n : IRQ Number where n = 2,3,4,5,7\n"
    "      /a=n : Port Base Addr where n = Hex Address of Port\n"
    "      /b=n : Bit Rate Where n = 9600,19200,38400,57600,115200\n"
    "      /q   : Quiet switch for use with batch files\n"
    "      /?   : This message\n\n"
    "EXAMPLES   : The command to set FLX to com port 1 with a bit rate of 19200 :\n"
    "                  flx /c=1 /b=19200 <cr>\n\n"
    "             The command to set a custom port at com port 3 address but an\n"
    "             IRQ at 2 :\n"
    "                  flx /c=3 /i=2 <cr>\n\n";

}  // namespace flxtest

#endif
