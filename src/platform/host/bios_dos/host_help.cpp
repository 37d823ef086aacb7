#include "bios_dos/host_help.h"

namespace host {

std::string emulated_pc_help(const std::string& fault_names) {
    return std::string(
               "flx: FLX, the Norvak modem firmware downloader for DOS, on an emulated PC.\n"
               "\n"
               "Usage: flx [FLX's options, as on DOS]     flx --help     flx --version\n"
               "\n"
               "The emulated PC's settings (environment variables):\n"
               "  FLX_COM1 .. FLX_COM4  the line behind each serial port (COM1 0x3F8 IRQ 4,\n"
               "                        COM2 0x2F8 IRQ 3, COM3 0x3E8 IRQ 4, COM4 0x2E8 IRQ 3):\n"
               "                          none             a card with no cable (default, but COM2)\n"
               "                          absent           no card at that address\n"
               "                          sim              the simulated modem (default on COM2)\n"
               "                          /dev/ttyUSB0     a serial device of this machine\n"
               "                          tcp:HOST:PORT    a TCP connection (flx connects)\n"
               "                          rfc2217://HOST:PORT  a serial server that carries the bit rate\n"
               "  FLX_MODEM=FAULT       how the simulated modem misbehaves (default: none):\n"
               "                          ") +
           fault_names +
           "\n"
           "  FLX_MODEM_SET=N=V,... the simulated modem's settings (docs/modem-sim.md)\n"
           "  FLX_PACING=real|max   virtual time follows the wall clock, or runs as fast as it\n"
           "                        can (default: real on a terminal or with a serial device\n"
           "                        or TCP line, which refuse max; else max)\n"
           "  FLX_TRACE=FILE        write every byte on the line, with times and a summary\n"
           "                        (default: none)\n"
           "  FLX_REPORT=FILE       write what the run left on the emulated PC at exit\n"
           "                        (default: none)\n"
           "  FLX_TIME_LIMIT=SECS   end a run that passes this much virtual time (default: none)\n"
           "  FLX_WALL_LIMIT=SECS   end a run that takes this much wall time (default: none)\n"
           "  FLX_COST=standard|slow|fast  what the program's work costs in virtual time\n"
           "                        (default: standard)\n"
           "\n"
           "FLX's own usage:\n";
}

}  // namespace host
