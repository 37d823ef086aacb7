#include "lines.h"

#include <netdb.h>
#include <sys/socket.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <filesystem>
#include <cstdlib>
#include <fstream>
#include <set>
#include <sstream>

#include "linux_io/tcp_address.h"
#include "wiring/line_forms.h"

namespace many {

namespace {

const char* const option_hint = ": FLX's options go after --, as in flx-many LINE... -- /b=115200";

// A word is a line when it has one of flx's forms of a line value, or a
// ':' (usb:<serial>, or a form flx refuses in its own words when it runs).
bool looks_like_line(const std::string& w) {
    std::string arg;
    return host::line_form_of(w, arg) || w.find(':') != std::string::npos;
}

// What the value names, by flx's own forms of a line value (the wiring's
// table of forms) and flx-many's usb:<serial>: the line's type, its device,
// its fault. Nothing is checked here: flx checks the value when it runs.
void read_value(line_entry& l) {
    if (l.value.rfind("usb:", 0) == 0) {
        l.type = line_type::usb;  // flx-many's own: resolved to its device by check_lines
        return;
    }
    std::string arg;
    const host::line_form* form = host::line_form_of(l.value, arg);
    l.type = line_type::other;
    if (form) {
        switch (form->id) {
        case host::line_form_id::sim:
        case host::line_form_id::sim_fault: l.type = line_type::sim; break;
        case host::line_form_id::tcp: l.type = line_type::tcp; break;
        case host::line_form_id::rfc2217: l.type = line_type::rfc2217; break;
        case host::line_form_id::device: l.type = line_type::device; break;
        case host::line_form_id::none:
        case host::line_form_id::absent: break;
        }
    }
    if (l.type == line_type::device) l.device = arg;
    if (l.type == line_type::sim) l.fault = arg;
}

}  // namespace

bool parse_line_argument(const std::string& arg, line_entry& out, std::string& error) {
    out = {};
    std::size_t eq = arg.find('=');
    std::string value = arg;
    if (eq != std::string::npos && eq > 0 && arg.find_first_of("/:") > eq) {
        out.label = arg.substr(0, eq);
        value = arg.substr(eq + 1);
    }
    if (looks_like_flx_option(value)) {
        error = "\"" + arg + "\" reads as an FLX option and is no file" + std::string(option_hint);
        return false;
    }
    if (!looks_like_line(value)) {
        error = "\"" + arg + "\" names no line: a device path, tcp:host:port, rfc2217://host:port, sim, "
                "sim:<fault> or usb:<serial>, with an optional label= before it";
        return false;
    }
    out.value = value;
    read_value(out);
    return true;
}

bool read_line_file(const std::string& path, std::vector<line_entry>& out, std::string& error) {
    std::ifstream in(path);
    std::error_code ec;
    if (!in || std::filesystem::is_directory(path, ec)) {
        error = "cannot read the list of lines " + path + ": " +
                (std::filesystem::is_directory(path, ec) ? std::string("it is a folder") : std::strerror(errno));
        return false;
    }
    std::string row;
    for (int n = 1; std::getline(in, row); ++n) {
        std::istringstream words(row);
        std::vector<std::string> w;
        for (std::string x; words >> x;) w.push_back(x);
        if (w.empty() || w[0][0] == '#') continue;
        line_entry l;
        std::size_t at = 0;
        if (!looks_like_line(w[0])) {
            l.label = w[0];
            at = 1;
        }
        if (at >= w.size() || !looks_like_line(w[at])) {
            error = path + ":" + std::to_string(n) + ": no line in \"" + row + "\"";
            return false;
        }
        if (looks_like_flx_option(w[at])) {
            error = path + ":" + std::to_string(n) + ": \"" + w[at] + "\" reads as an FLX option and no line comes "
                    "before it; a row is [label] line [/option ...] [config=FILE]";
            return false;
        }
        l.value = w[at++];
        for (; at < w.size(); ++at) {
            if (w[at].rfind("config=", 0) == 0) l.config = w[at].substr(7);
            else if (w[at][0] == '/') l.options.push_back(w[at]);
            else {
                error = path + ":" + std::to_string(n) + ": \"" + w[at] + "\" is neither an FLX option (/x) nor config=FILE";
                return false;
            }
        }
        read_value(l);
        out.push_back(l);
    }
    return true;
}

void give_folder_labels(std::vector<line_entry>& lines) {
    std::set<std::string> used;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        std::string base = lines[i].label;
        if (base.empty()) {
            std::string v = lines[i].value;
            std::size_t cut = v.find_last_of("/:");
            base = cut == std::string::npos ? v : v.substr(cut + 1);
            if (lines[i].type == line_type::sim) base = "sim" + std::to_string(i + 1);
        }
        // A label names the line's folder: letters, digits, - _ . only.
        for (char& c : base) {
            if (!std::isalnum(static_cast<unsigned char>(c)) && c != '-' && c != '_' && c != '.') c = '_';
        }
        if (base.empty() || base[0] == '.') base = "line" + std::to_string(i + 1);
        std::string label = base;
        for (int k = 2; used.count(label); ++k) label = base + "-" + std::to_string(k);
        used.insert(label);
        lines[i].label = label;
    }
}

namespace {

// The host and port of a tcp: or rfc2217:// line (read as flx reads them),
// as one key once the host is resolved (a name and its address are the same
// place); a value flx would refuse is its own key.
std::string place_of(const line_entry& l) {
    std::string arg;
    host::line_form_of(l.value, arg);
    host::tcp_address a;
    std::string why;
    if (!host::parse_tcp_address(arg, a, why)) return l.value;
    std::string where = a.host;
    std::transform(where.begin(), where.end(), where.begin(), [](unsigned char c) { return std::tolower(c); });
    addrinfo hints{};
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    if (::getaddrinfo(where.c_str(), nullptr, &hints, &found) == 0 && found) {
        char name[NI_MAXHOST];
        if (::getnameinfo(found->ai_addr, found->ai_addrlen, name, sizeof name, nullptr, 0, NI_NUMERICHOST) == 0)
            where = name;
        ::freeaddrinfo(found);
    }
    return where + " port " + a.port;
}

}  // namespace

// Returns the first problem found, or an empty string. Devices of usb: entries are filled in
// before anything is compared, so an adapter given once by serial number and once by path is
// caught.
std::string check_lines(std::vector<line_entry>& lines, const std::multimap<std::string, std::string>& usb_ports) {
    for (line_entry& l : lines) {
        if (l.type != line_type::usb) continue;
        std::string serial = l.value.substr(4);
        auto [from, to] = usb_ports.equal_range(serial);
        std::size_t n = static_cast<std::size_t>(std::distance(from, to));
        // Exactly one match is needed: with none there is nothing to open, and with several the
        // choice would be a guess.
        if (n == 1) {
            l.device = from->second;
            continue;
        }
        std::string what = n == 0 ? "matches no serial port" : "matches " + std::to_string(n) + " serial ports (";
        if (n > 1) {
            for (auto it = from; it != to; ++it) what += (it == from ? "" : ", ") + it->second;
            what += ")";
        }
        return l.label + ": " + l.value + " " + what +
               "; adapters often share or lack serial numbers: name the port by /dev/serial/by-path/... instead";
    }
    std::map<std::pair<unsigned long, unsigned long>, std::string> devices;
    std::map<std::string, std::string> places;
    for (const line_entry& l : lines) {
        if (!l.device.empty()) {
            struct stat st{};
            if (::stat(l.device.c_str(), &st) != 0) continue;  // it fails at once, by itself
            // A character device is known by its device number, so links and different names for
            // one port match. Other files use file system and inode; the added 1 keeps their first
            // number above 0, apart from the character devices.
            auto key = S_ISCHR(st.st_mode) ? std::make_pair(0UL, static_cast<unsigned long>(st.st_rdev))
                                           : std::make_pair(static_cast<unsigned long>(st.st_dev) + 1,
                                                            static_cast<unsigned long>(st.st_ino));
            auto [it, fresh] = devices.emplace(key, l.label + " (" + l.value + ")");
            if (!fresh) return l.label + " (" + l.value + ") and " + it->second + " are the same device";
        }
        if (l.type == line_type::tcp || l.type == line_type::rfc2217) {
            std::string key = place_of(l);
            auto [it, fresh] = places.emplace(key, l.label + " (" + l.value + ")");
            if (!fresh) return l.label + " (" + l.value + ") and " + it->second + " are the same host and port";
        }
    }
    return {};
}

std::string line_note(const line_entry& l) {
    switch (l.type) {
    case line_type::tcp:
        return "raw TCP: reaches the simulator's TCP program, never a real modem (no bit rate travels)";
    case line_type::usb:
        return l.device.empty() ? "" : "= " + l.device;
    case line_type::device: {
        char resolved[PATH_MAX];
        // Shown only when following links leads to another name, as with the paths under
        // /dev/serial.
        if (::realpath(l.device.c_str(), resolved) && l.device != resolved) return "= " + std::string(resolved);
        return "";
    }
    case line_type::sim:
        return l.fault.empty() ? "simulated modem" : "simulated modem with fault " + l.fault;
    default:
        return "";
    }
}

std::vector<std::string> line_arguments(const line_entry& l) {
    return {"--port", l.type == line_type::usb ? l.device : l.value};  // sim:<fault> as flx takes it
}

std::map<std::string, std::string> line_environment(const line_entry& l, const std::string& folder) {
    std::map<std::string, std::string> env;
    if (l.type == line_type::sim) env["FLX_MODEM_STATE"] = folder + "/modem-state";
    return env;
}

bool looks_like_flx_option(const std::string& v) {
    if (v.size() < 2 || v[0] != '/' || v.find('/', 1) != std::string::npos) return false;
    struct stat st{};
    return ::stat(v.c_str(), &st) != 0;
}

}  // namespace many
