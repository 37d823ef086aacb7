// The values a serial port's line can take (FLX_COMn, --port): one kind for
// each of their forms (line_forms.h: how it is written, what it is, whether
// it reaches the world outside), with how its argument is checked and how
// its line is built. Everything in flx that reads or shows a line value goes
// through it.
//
// The wiring folder sits above both the emulated PC (pc/, bios_dos/,
// linux_io/) and the modem simulator (sim/modem): it is the only code that
// knows both, and neither of them includes anything of the other.
#ifndef FLX_HOST_WIRING_LINE_VALUES_H
#define FLX_HOST_WIRING_LINE_VALUES_H

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "monitor.h"
#include "pc/clock.h"
#include "pc/line.h"
#include "pc/uart.h"
#include "wiring/line_forms.h"

namespace host {

class wire_trace;

// What building a line may take.
struct line_needs {
    host::clock& clock;
    uart& port_uart;   // a line that reports the modem's status lines sets its MSR inputs
    const char* port;  // "COM2"
    // The simulated modem's fault and settings (FLX_MODEM, FLX_MODEM_SET),
    // for the kinds that make one, and the images it is to end up holding
    // (shared by every modem of the run, not copied; null: none).
    const std::string& modem_fault;
    const std::string& modem_set;
    const std::shared_ptr<const sim::expected_images>& images;
    wire_trace* trace;  // a line's own events go there too, when there is one
};

// A line that was built: the port's wire end, what standard error says the
// port has, and what the line adds to FLX_REPORT (empty: nothing).
struct built_line {
    std::unique_ptr<line> wire;
    std::string said;
    std::function<std::string()> report;
};

// A form with what the wiring does with it.
struct line_kind {
    const line_form* form;
    // Checks what follows the prefix; null when there is nothing to check.
    // False, with the reason, when it is malformed.
    bool (*check)(const std::string& arg, std::string& why);
    // Builds the line; null for a port without a cable. False, with the
    // reason, when it cannot be had.
    bool (*build)(const line_needs& needs, const std::string& arg, built_line& out, std::string& why);
};

// Every kind, one for each of line_forms(), in their order.
const std::vector<line_kind>& line_kinds();

struct line_value {
    const line_kind* kind = nullptr;
    std::string text;  // as written
    std::string arg;   // what follows the kind's prefix: a path, host:port, a fault
    bool real() const { return kind && kind->form->real; }
    bool card() const { return !kind || kind->form->card; }
    bool has_line() const { return kind && kind->build; }
};

// The kind whose form `text` has (line_form_of), with what follows its
// prefix in `arg`; null when it has none. Its argument is not checked
// (parse_line_value checks it).
const line_kind* line_kind_of(const std::string& text, std::string& arg);
// What `text` names. False, with the forms a value can take, when it is
// none of them or its argument is malformed. The simulated modem's faults
// are checked with the sim kinds' own tables.
bool parse_line_value(const std::string& text, line_value& out, std::string& why);
// The line of a port that nothing names: the simulated modem or a card
// without a cable.
line_value default_line_value(bool simulated_modem);

// "  syntax   what" rows, one per kind (`what` wrapped at 80 columns), for --help.
std::string line_values_help(const char* indent, std::size_t width);
// The forms a value can take, in a sentence, for a refusal.
std::string line_value_forms();

// Checks the simulated modem's settings for a simulated `value`: FLX_MODEM
// (unless the value names its own fault) and FLX_MODEM_SET over them.
bool check_modem_settings(const line_value& value, const std::string& modem_fault,
                          const std::string& modem_set, std::string& why);

// Builds the line that `value` names. False, with the reason, when it
// cannot be had; a value without a line builds nothing and succeeds.
bool build_line(const line_needs& needs, const line_value& value, built_line& out, std::string& why);

}  // namespace host

#endif
