#include "wiring/line_forms.h"

namespace host {

// To add a form: one row here, before the device row (which takes any value
// with a '/'), and its check and build in line_values.cpp (the compiler
// names a form that has none). Its `real` says whether it runs in real time
// and takes the simulated modem off COM2's default; --help, the refusals
// and docs/real-lines.md read the rows.
const std::vector<line_form>& line_forms() {
    static const std::vector<line_form> forms = {
        {line_form_id::none, "none", "none", "none", "a card with no cable (default, but on COM2)", false, true,
         false},
        {line_form_id::absent, "absent", "absent", "absent", "no card at that address", false, false, false},
        {line_form_id::sim, "sim", "sim", "sim", "the simulated modem, fault FLX_MODEM (default on COM2)", false,
         true, true},
        {line_form_id::sim_fault, "sim-fault", "sim:", "sim:FAULT",
         "the simulated modem with that fault (sim:bad-crc)", false, true, true},
        {line_form_id::tcp, "tcp", "tcp:", "tcp:HOST:PORT", "a TCP connection that flx opens (tcp:[::1]:7002 for IPv6)",
         true, true, false},
        {line_form_id::rfc2217, "rfc2217", "rfc2217://", "rfc2217://HOST:PORT",
         "a serial server that carries the bit rate, RFC 2217 (ser2net's telnet(rfc2217), pyserial)", true, true,
         false},
        {line_form_id::device, "device", nullptr, "/dev/ttyUSB0", "a serial device of this machine (any path with a /)",
         true, true, false},
    };
    return forms;
}

namespace {

bool matches(const line_form& f, const std::string& text, std::string& arg) {
    if (!f.prefix) {
        if (text.find('/') == std::string::npos) return false;
        arg = text;
        return true;
    }
    std::string p = f.prefix;
    bool opens = !p.empty() && (p.back() == ':' || p.back() == '/');
    if (opens ? text.rfind(p, 0) != 0 : text != p) return false;
    arg = text.substr(p.size());
    return true;
}

}  // namespace

const line_form* line_form_of(const std::string& text, std::string& arg) {
    for (const line_form& f : line_forms()) {
        if (matches(f, text, arg)) return &f;
    }
    return nullptr;
}

}  // namespace host
