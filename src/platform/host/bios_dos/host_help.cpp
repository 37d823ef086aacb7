/*
 * Builds the help text of the emulated PC from fixed literals and two strings the caller supplies,
 * and breaks a list of words into indented lines for it. The fault names go through the wrapper,
 * but the line values are inserted as they come, so their layout is the caller's. Both functions
 * only return strings and keep nothing between calls; printing is left to the caller.
 */
#include "bios_dos/host_help.h"

namespace host {

// Fills each line with as many words as fit before starting the next. `first_column` is where the
// caller's own text ends, so the result can continue a line already begun. Columns are counted in
// bytes, and a tab or line end inside `text` counts as one more character of its word.
std::string wrap_words(const std::string& text, std::size_t first_column, std::size_t indent,
                       std::size_t width) {
    std::string out;
    std::size_t column = first_column;
    bool line_start = true;
    std::size_t at = 0;
    while (at < text.size()) {
        std::size_t end = text.find(' ', at);
        // The last word has no blank after it; end + 1 then lies past the text and ends the loop.
        if (end == std::string::npos) end = text.size();
        std::string word = text.substr(at, end - at);
        at = end + 1;
        // Leading or doubled blanks give empty words, which add nothing.
        if (word.empty()) continue;
        // The 1 is the blank before the word. With width 80 and column 70, a word of nine letters
        // ends exactly at 80 and stays; one of ten moves down. A line's first word is exempt, so
        // an overlong word does not leave an empty line before it.
        if (!line_start && column + 1 + word.size() > width) {
            out += '\n' + std::string(indent, ' ');
            column = indent;
            line_start = true;
        }
        // Written only once the word is known to stay on this line, so no line ends in a blank.
        if (!line_start) {
            out += ' ';
            ++column;
        }
        out += word;
        column += word.size();
        line_start = false;
    }
    return out;
}

// `line_values` must bring its own indentation and final line end, since the FLX_MODEM row follows
// it directly.
std::string emulated_pc_help(const std::string& line_values, const std::string& fault_names) {
    return std::string(
               "flx: FLX, the Norvak modem firmware downloader for DOS, on an emulated PC.\n"
               "\n"
               "Usage: flx [--port LINE] [FLX's options, as on DOS]   flx --help   flx --version\n"
               "\n"
               "  --port LINE           put LINE (as FLX_COMn below) on the port that FLX's\n"
               "                        options select (/c, /a, /i; COM2 when none is given),\n"
               "                        for instance a modem on a USB serial adapter:\n"
               "                          flx --port /dev/ttyUSB0 /b=115200\n"
               "                          flx --port /dev/serial/by-id/usb-FTDI_...-port0 /c=1\n"
               "  --list-ports          the host's serial ports, their by-id names, USB serials\n"
               "                        (FLX is not run)\n"
               "  --check-options       read FLX's options as FLX reads them and run nothing:\n"
               "                        exit 0 when FLX takes them, else FLX's message and exit\n"
               "                        code (3 for /?), 250 for the emulated PC's refusals\n"
               "\n"
               "The emulated PC's settings (environment variables):\n"
               "  FLX_COM1 .. FLX_COM4  the line behind each serial port (COM1 0x3F8 IRQ 4, COM2\n"
               "                        0x2F8 IRQ 3, COM3 0x3E8 IRQ 4, COM4 0x2E8 IRQ 3); when a\n"
               "                        device or TCP line is named, COM2 is none unless named:\n") +
           line_values +
           "  FLX_MODEM=FAULT       how the simulated modem misbehaves (default: none):\n"
           "                          " +
           wrap_words(fault_names, 26, 26) +
           "\n"
           "  FLX_MODEM_SET=N=V,... the simulated modem's settings (docs/modem-sim.md)\n"
           "  FLX_PACING=real|max   virtual time follows the wall clock, or runs as fast as\n"
           "                        it can (default: real on a terminal or with a serial\n"
           "                        device or TCP line, which refuse max; else max)\n"
           "  FLX_TRACE=FILE        write every byte on the line, with times and a summary\n"
           "                        (default: none)\n"
           "  FLX_TRACE_SUMMARY=1   write only the trace's header and summary\n"
           "  FLX_EVENTS=FILE|-     the run's events as JSON Lines as it goes, - on standard\n"
           "                        error (docs/events.md; default: none)\n"
           "  FLX_REPORT=FILE       write what the run left on the emulated PC at exit\n"
           "                        (default: none)\n"
           "  FLX_TIME_LIMIT=SECS   end a run that passes this much virtual time, written as\n"
           "                        30 or 2.5 (default and 0: none)\n"
           "  FLX_WALL_LIMIT=SECS   end a run that takes this many whole seconds of wall\n"
           "                        time (default and 0: none)\n"
           "  FLX_COST=standard|slow|fast  what the program's work costs in virtual time\n"
           "                        (default: standard)\n"
           "  FLX_NO_TERMINAL=1     never draw on the terminal or read it raw\n"
           "\n"
           "Exit codes: FLX's own (0: the modem was flashed; else the number of the\n"
           "ERROR(nn) it printed), and the emulated PC's:\n"
           "  250        refused before the start (a bad option or setting, a line that\n"
           "             cannot be had, a command line longer than DOS passes)\n"
           "  252        stopped by FLX_WALL_LIMIT, saying where the run stood\n"
           "  253        nothing left that could happen (the program waits for ever)\n"
           "  254        virtual time passed FLX_TIME_LIMIT\n"
           "  255        the program waits for a key after standard input has ended\n"
           "  128+N      stopped by signal N (130 Ctrl-C, 143 SIGTERM, 129 SIGHUP)\n"
           "\n"
           "FLX's own usage:\n";
}

}  // namespace host
