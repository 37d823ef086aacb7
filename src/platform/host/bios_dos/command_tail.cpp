/*
 * Joins arguments into one tail string, splits such a string again by DOS rules, and works out
 * which serial port a list of arguments selects. The two tail functions undo each other as long as
 * no argument is empty or holds a blank, tab or CR. The port reading stands apart from them:
 * flx_port_from starts from the default port and hands each argument to take_option, which writes
 * the base or the IRQ into the shared result, accepts the argument without effect, or ends the
 * pass.
 */
#include "bios_dos/command_tail.h"

namespace host {

std::string command_tail(const std::vector<std::string>& args) {
    std::string tail;
    for (const std::string& a : args) tail += ' ' + a;
    return tail;
}

std::vector<std::string> split_command_tail(const std::string& tail) {
    std::vector<std::string> args;
    std::string current;
    bool in_argument = false;
    for (char c : tail) {
        if (c == '\r') break;
        if (c == ' ' || c == '\t') {
            // in_argument is already false at the second of two blanks, so they produce no empty
            // argument between them.
            if (in_argument) args.push_back(current);
            current.clear();
            in_argument = false;
        } else {
            current += c;
            in_argument = true;
        }
    }
    if (in_argument) args.push_back(current);
    return args;
}

namespace {

bool hex_digit(char c, unsigned& v) {
    if (c >= '0' && c <= '9') v = static_cast<unsigned>(c - '0');
    else if (c >= 'a' && c <= 'f') v = static_cast<unsigned>(c - 'a' + 10);
    else if (c >= 'A' && c <= 'F') v = static_cast<unsigned>(c - 'A' + 10);
    else return false;
    return true;
}

// One argument as the program's option parser takes it: false when the
// pass ends there.
bool take_option(const std::string& a, flx_port_options& p) {
    if (a.size() < 2 || a[0] != '/') return false;
    char letter = a[1] >= 'a' && a[1] <= 'z' ? static_cast<char>(a[1] - 'a' + 'A') : a[1];
    bool has_value = a.size() > 2 && a[2] == '=';
    std::string value = has_value ? a.substr(3) : "";
    switch (letter) {
    case 'P':
    case 'Q':
        return true;
    case 'B': {
        if (!has_value || value.size() < 2) return false;
        // Two leading characters decide: 9600 matches as 96.
        for (const char* key : {"96", "19", "38", "57", "11"}) {
            if (value.compare(0, 2, key) == 0) return true;
        }
        return false;
    }
    case 'C': {
        static constexpr std::uint16_t bases[4] = {0x3F8, 0x2F8, 0x3E8, 0x2E8};
        static constexpr int irqs[4] = {4, 3, 4, 3};
        if (!has_value || value.empty() || value[0] < '1' || value[0] > '4') return false;
        p.base = bases[value[0] - '1'];
        p.irq = irqs[value[0] - '1'];
        return true;
    }
    case 'A': {
        if (!has_value) return false;
        std::uint64_t n = 0;
        bool wide = false;
        unsigned d = 0;
        for (char c : value) {
            if (!hex_digit(c, d)) return false;  // the run stops; the base is never used
            n = n * 16 + d;
            // wide stays set because the mask below drops the overflow: 100000000 leaves n at 0,
            // yet the base becomes FFFFh.
            if (n > 0xFFFFFFFFu) wide = true;
            n &= 0xFFFFFFFFu;
        }
        // An empty value keeps the earlier base and the pass goes on; 123F8 is cut to 23F8h.
        if (!value.empty()) p.base = wide ? 0xFFFF : static_cast<std::uint16_t>(n);
        return true;
    }
    case 'I': {
        if (!has_value || value.empty()) return false;
        // Only the first character counts, so /i=35 selects IRQ 3.
        char c = value[0];
        if (c != '2' && c != '3' && c != '4' && c != '5' && c != '7') return false;
        p.irq = c - '0';
        return true;
    }
    default:  // /?, the credits switch, anything else
        return false;
    }
}

}  // namespace

// The argument that stops the pass changes neither field, so values set before it stand.
flx_port_options flx_port_from(const std::vector<std::string>& args) {
    flx_port_options p;
    for (const std::string& a : args) {
        if (!take_option(a, p)) {
            p.stopped = true;
            break;
        }
    }
    return p;
}

}  // namespace host
