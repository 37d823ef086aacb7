// A plain-text account of what the program left on the emulated PC, written
// at exit when FLX_REPORT names a file, for tests that run the flx binary.
#ifndef FLX_HOST_BIOS_DOS_REPORT_H
#define FLX_HOST_BIOS_DOS_REPORT_H

#include <string>

namespace host {

class machine;

// Lines of "key value...": exit, ending (program, refused, time-limit, idle,
// no-keys, signal), break_check, breaks_seen, open_files,
// held_scan_code (hex, or - when none), pic_imr,
// vector NN SSSS:OOOO name, video_mode, mode_sets, cursor ROW COL,
// cursor_shape START END, chars NN <160 hex digits>, attrs NN <160 hex
// digits>, write <what> if 0|1 (each write of the program to the vector
// table or port 0x21, in order, with the interrupt flag), fault <text>.
std::string machine_report(const machine& m, int exit_code);

// Writes `text` to `path` whole. False, with the file and the host's
// reason, when it cannot be written (a missing folder, a full disk).
bool write_report(const std::string& path, const std::string& text, std::string& why);

}  // namespace host

#endif
