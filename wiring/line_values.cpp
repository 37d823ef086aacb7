/*
 * Turns the text of a port's line first into a checked line_value and later into a working line.
 * Parsing matches the text to a form, runs that form's check and keeps a pointer to its kind with
 * the argument; build_line then calls the kind's build function with that argument. The kinds are
 * made from line_forms() row by row, and the lookup relies on both tables having the same order. A
 * step that fails returns false with the reason in `why`, which callers may put a prefix on.
 */
#include "wiring/line_values.h"

#include <algorithm>
#include <cstdlib>

#include "bios_dos/host_help.h"
#include "linux_io/host_ports.h"
#include "linux_io/rfc2217_line.h"
#include "linux_io/serial_device_line.h"
#include "linux_io/tcp_line.h"
#include "modem.h"
#include "settings.h"

namespace host {

namespace {

// ---- the simulated modem ----------------------------------------------------

bool check_fault(const std::string& name, std::string& why) {
    // Run while the value is parsed, so an unknown name in sim:FAULT is refused before any line is
    // built.
    if (sim::parse_fault(name)) return true;
    why = "the simulated modem has no fault \"" + name + "\"; its faults are:\n  " + sim::fault_names();
    return false;
}

// The modem's settings: its fault (`fault`, or FLX_MODEM when empty) and
// then FLX_MODEM_SET over them.
bool modem_settings(const std::string& fault, const std::string& modem_fault, const std::string& modem_set,
                    sim::settings& s, std::string& why) {
    // Both the early check and build_modem come through here, so what is accepted at the start is
    // read the same way when the modem is made.
    s = {};
    const std::string& name = fault.empty() ? modem_fault : fault;
    if (!name.empty()) {
        auto f = sim::parse_fault(name);
        if (!f) {
            why = (fault.empty() ? "FLX_MODEM=" + name + ": no such fault" : "sim:" + name + ": no such fault") +
                  "; the faults are:\n  " + sim::fault_names();
            return false;
        }
        // This replaces the whole of `s`, so it must come before FLX_MODEM_SET is assigned, or
        // those settings would be lost.
        s = sim::settings::for_fault(*f);
    }
    if (!modem_set.empty()) {
        // assign returns the error as text; an empty string means success.
        std::string err = s.assign(modem_set);
        if (!err.empty()) {
            why = "FLX_MODEM_SET: " + err + "; the settings are:\n" + sim::setting_names();
            return false;
        }
    }
    return true;
}

bool build_modem(const line_needs& n, const std::string& fault, built_line& out, std::string& why) {
    sim::settings s;
    if (!modem_settings(fault, n.modem_fault, n.modem_set, s, why)) return false;
    // Tested on the finished settings, after FLX_MODEM_SET has been applied. The state file is
    // used only for the fail_once fault and only when the variable is not empty.
    if (const char* st = std::getenv("FLX_MODEM_STATE"); st && *st && s.what == sim::fault::fail_once)
        s.first_try = sim::first_try_by_state_file(st);  // a try across processes (docs/modem-sim.md)
    auto m = std::make_unique<sim::modem>(n.clock, s, n.images);
    // The modem is moved into out.wire below, so the report keeps a plain pointer to it. The
    // report may be called only while that wire is alive.
    sim::modem* seen = m.get();
    out.report = [seen] { return seen->report().text(); };
    out.said = "simulated modem";
    if (!fault.empty()) out.said += ", fault " + fault;
    out.wire = std::move(m);
    return true;
}

// "sim" (no argument: FLX_MODEM's fault) and "sim:FAULT".
bool build_sim(const line_needs& n, const std::string& fault, built_line& out, std::string& why) {
    return build_modem(n, fault, out, why);
}

// ---- lines to the world outside -----------------------------------------------

bool check_tcp(const std::string& address, std::string& why) {
    // Only the form of the address matters here: the parsed result is dropped, and no connection
    // is opened until build_tcp.
    tcp_address a;
    return parse_tcp_address(address, a, why);
}

bool build_tcp(const line_needs& n, const std::string& address, built_line& out, std::string& why) {
    tcp_address a;
    // The line_value keeps the argument as text, so the address is parsed again to get its parts.
    if (!parse_tcp_address(address, a, why)) return false;
    auto t = tcp_line::connect(n.clock, n.port_uart, n.port, a, why);
    if (!t) return false;
    out.said = t->what();
    // watch needs the object itself, so it comes before the move, which leaves `t` null.
    watch(n.clock, *t);
    out.wire = std::move(t);
    return true;
}

bool check_rfc2217(const std::string& address, std::string& why) {
    tcp_address a;
    return parse_rfc2217_address(address, a, why);
}

bool build_rfc2217(const line_needs& n, const std::string& address, built_line& out, std::string& why) {
    tcp_address a;
    if (!parse_rfc2217_address(address, a, why)) return false;
    auto t = rfc2217_line::connect(n.clock, n.port_uart, n.port, a, n.trace, why);
    if (!t) return false;
    out.said = t->what();
    watch(n.clock, *t);
    out.wire = std::move(t);
    return true;
}

bool build_device(const line_needs& n, const std::string& path, built_line& out, std::string& why) {
    // The device form has no check, so a path that cannot be opened is first noticed here and not
    // when the settings are read.
    auto d = serial_device_line::open(n.clock, n.port_uart, n.port, path, why);
    if (!d) {
        why = device_error(why);
        return false;
    }
    out.said = path + (d->has_modem_lines() ? "" : " (it has no modem control lines)");
    watch(n.clock, *d);
    out.wire = std::move(d);
    return true;
}

// What each form is checked and built by; the compiler warns of a form of
// line_forms() that has no case here.
line_kind kind_of(const line_form& f) {
    // There is no default case on purpose: one would silence the compiler's warning about a form
    // that is not handled.
    switch (f.id) {
        case line_form_id::none:
        case line_form_id::absent: return {&f, nullptr, nullptr};
        // "sim" shares its build function with "sim:FAULT". Its argument is always empty, which
        // makes modem_settings fall back to FLX_MODEM.
        case line_form_id::sim: return {&f, nullptr, build_sim};
        case line_form_id::sim_fault: return {&f, check_fault, build_sim};
        case line_form_id::tcp: return {&f, check_tcp, build_tcp};
        case line_form_id::rfc2217: return {&f, check_rfc2217, build_rfc2217};
        case line_form_id::device: return {&f, nullptr, build_device};
    }
    // Reached only with an id outside the enumerators. A null build makes has_line() false, so
    // such a kind acts as a port without a cable.
    return {&f, nullptr, nullptr};
}

}  // namespace

const std::vector<line_kind>& line_kinds() {
    // Built once, on first use, and not changed afterwards, so the pointers that line_value keeps
    // into this vector stay valid.
    static const std::vector<line_kind> kinds = [] {
        std::vector<line_kind> all;
        for (const line_form& f : line_forms()) all.push_back(kind_of(f));
        return all;
    }();
    return kinds;
}

const line_kind* line_kind_of(const std::string& text, std::string& arg) {
    const line_form* f = line_form_of(text, arg);
    // `f` points into the vector of line_forms(), so its distance from the start is its row:
    // "tcp:host:7002" matches row 4, and kinds[4] is the tcp kind.
    return f ? &line_kinds()[static_cast<std::size_t>(f - line_forms().data())] : nullptr;
}

bool parse_line_value(const std::string& text, line_value& out, std::string& why) {
    // Cleared first and filled only after the check passes, so a refused value leaves `out`
    // without a kind.
    out = {};
    std::string arg;
    const line_kind* k = line_kind_of(text, arg);
    if (!k) {
        why = line_value_forms();
        return false;
    }
    if (k->check && !k->check(arg, why)) return false;
    out.kind = k;
    out.text = text;
    out.arg = arg;
    return true;
}

line_value default_line_value(bool simulated_modem) {
    line_value v;
    std::string why;
    // This cannot fail, because both words match a form that has no check, so the result and `why`
    // are ignored.
    parse_line_value(simulated_modem ? "sim" : "none", v, why);
    return v;
}

std::string line_values_help(const char* indent, std::size_t width) {
    std::string out;
    for (const line_form& f : line_forms()) {
        std::string row = std::string(indent) + f.syntax;
        row.resize(std::max(row.size() + 1, std::string(indent).size() + width), ' ');
        out += row + wrap_words(f.what, row.size(), row.size()) + "\n";
    }
    return out;
}

std::string line_value_forms() {
    std::string out = "the line can be ";
    const auto& forms = line_forms();
    for (std::size_t i = 0; i < forms.size(); ++i) {
        if (i > 0) out += i + 1 == forms.size() ? " or " : ", ";
        // The form without a prefix has an example path as its syntax, so it is introduced as one
        // and not quoted as a word to type.
        out += forms[i].prefix ? std::string("\"") + forms[i].syntax + "\"" : std::string("a path such as ") + forms[i].syntax;
    }
    return out + " (flx --help says what each is)";
}

bool check_modem_settings(const line_value& value, const std::string& modem_fault,
                          const std::string& modem_set, std::string& why) {
    // A line that is not simulated passes without a look at the settings, so a malformed FLX_MODEM
    // is refused only when some port has a simulated modem.
    if (!value.kind || !value.kind->form->simulated) return true;
    sim::settings s;
    return modem_settings(value.arg, modem_fault, modem_set, s, why);
}

bool build_line(const line_needs& needs, const line_value& value, built_line& out, std::string& why) {
    out = {};
    // Covers "none", "absent" and a value never parsed. Each has no build function to call, and
    // out.wire stays null.
    if (!value.has_line()) return true;
    return value.kind->build(needs, value.arg, out, why);
}

}  // namespace host
