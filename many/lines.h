// The lines flx-many flashes: read from its arguments or from a file, each
// with its label, its line value (what FLX_COMn takes, plus sim:<fault> and
// usb:<serial>), its own FLX options and configuration file; and the checks
// that refuse a list before anything is sent (the same device or the same
// host and port twice, a USB serial number that names no port or many).
#ifndef FLX_MANY_LINES_H
#define FLX_MANY_LINES_H

#include <map>
#include <string>
#include <vector>

namespace many {

enum class line_type { device, tcp, rfc2217, sim, usb, other };

struct line_entry {
    std::string label;
    std::string value;                // as given
    std::vector<std::string> options; // FLX options of this line alone
    std::string config;               // its configuration file, or empty
    line_type type = line_type::other;
    std::string device;               // a device's path (usb: the port it names)
    std::string fault;                // sim:<fault>
};

// "label=value" or "value"; a value has a '/', a ':' or is "sim".
bool parse_line_argument(const std::string& arg, line_entry& out, std::string& error);
// One line per row: [label] value [/option ...] [config=FILE]; blank rows
// and rows that start with # are skipped.
bool read_line_file(const std::string& path, std::vector<line_entry>& out, std::string& error);

// Labels for the lines without one, every label made unique and safe as a
// folder name.
void give_folder_labels(std::vector<line_entry>& lines);

// Resolves usb:<serial> through `usb_ports` (serial -> port paths) and
// refuses the list when two lines are one device or one host and port, or a
// serial number names no port or several. Empty when the list can go on.
std::string check_lines(std::vector<line_entry>& lines,
                        const std::multimap<std::string, std::string>& usb_ports);

// What the listing says of a line besides its value: the device it is, or
// that a raw TCP line reaches only the simulator's TCP program.
std::string line_note(const line_entry& l);

// The arguments that put the line on the port FLX's options select, by
// flx's own rule: --port VALUE (a usb: line as the device it names).
std::vector<std::string> line_arguments(const line_entry& l);

// The child's environment for this line: for a simulated modem, the state
// file of a fail-once fault in `folder`.
std::map<std::string, std::string> line_environment(const line_entry& l, const std::string& folder);

// A value that reads as one of FLX's options (/b=115200, /q, /?: one word
// after a '/') and is no path that exists: an FLX option put before the
// `--` that ends flx-many's own.
bool looks_like_flx_option(const std::string& value);

}  // namespace many

#endif
