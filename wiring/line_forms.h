// The forms a serial port's line value can take (FLX_COMn, --port): one row
// for each kind of line, with how it is written, what it is and what it
// means for the port, and the matching of a value against them. What a form
// is checked and built by is the wiring's (line_values.h), which reads these
// rows; flx-many reads them alone, to sort its lines as flx reads them.
//
// It takes nothing of the emulated PC or the simulator, so that a program
// that only reads a value links nothing of either.
#ifndef FLX_HOST_WIRING_LINE_FORMS_H
#define FLX_HOST_WIRING_LINE_FORMS_H

#include <string>
#include <vector>

namespace host {

// Each form, by what it is; the rows of line_forms() say the rest.
enum class line_form_id { none, absent, sim, sim_fault, tcp, rfc2217, device };

struct line_form {
    line_form_id id;
    const char* name;    // for messages and tests: "sim", "tcp", "device"
    const char* prefix;  // the value is this word, or begins with it when it ends in ':' or
                         // '/'; null: any value with a '/' in it (a device path)
    const char* syntax;  // as --help shows it
    const char* what;    // what is behind the port
    bool real;           // a line to the world outside: it runs in real time
    bool card;           // false: no card at that base (its ports read 0xFF)
    bool simulated;      // a simulated modem: FLX_MODEM_SET (and FLX_MODEM) apply
};

// Every form, in the order a value is matched against them.
const std::vector<line_form>& line_forms();

// The form `text` has, with what follows its prefix in `arg`; null when it
// has none. Its argument is not checked (the wiring's parse_line_value
// checks it).
const line_form* line_form_of(const std::string& text, std::string& arg);

}  // namespace host

#endif
