// Which unit got which image: what a row of flx-many tells besides its
// outcome. From the line's port, the adapter's USB serial number and its
// /dev/serial/by-id and by-path names (where there are); from the start
// event of the run (docs/events.md), the host, FLX's version and the
// carried image's SHA-256 and length. The modem's identification bytes are
// the row's `id`, as the handshake read them.
#ifndef FLX_MANY_IDENTITY_H
#define FLX_MANY_IDENTITY_H

#include <chrono>
#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "json_lines.h"

namespace many {

struct line_identity {
    std::string usb_serial, by_id, by_path;  // of the port (empty for other lines)
    std::string host, version, image_sha256;  // of the run, from its start event
    long long image_bytes = -1;               // -1: no start event came
};

// The fields of the start event that tell the run's identity.
void take_start_identity(line_identity& who, const json_object& start);

// The ports' names: the links of `serial_dir`/by-id and by-path, and the
// USB serial numbers (`usb_listing`: serial -> port path, as
// usb_serial_ports() gives them), all by the device each resolves to. Read
// again, at most once a second, when a device is not found (a port plugged
// in after the start).
class port_names {
public:
    using listing = std::function<std::multimap<std::string, std::string>()>;
    explicit port_names(listing usb_listing, std::string serial_dir = "/dev/serial");
    // The port's part of the identity, for a line whose device is `device`.
    void name(line_identity& who, const std::string& device);

private:
    void scan();
    listing usb_listing_;
    std::string serial_dir_;
    std::map<std::string, std::string> usb_;  // resolved device -> serial
    std::map<std::string, std::string> by_id_, by_path_;
    std::chrono::steady_clock::time_point scanned_{};
};

}  // namespace many

#endif
