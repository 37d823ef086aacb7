/*
 * Fills a line_identity from two sources: the run's start event, and the names of the line's port.
 * port_names keeps three maps keyed by resolved device path, filled by scan() at construction and
 * again from name() when none of them knows the device.
 */
#include "identity.h"

#include <climits>
#include <cstdlib>
#include <filesystem>

namespace many {

namespace {

// A path that cannot be resolved stands for itself, so there is still a key to look up.
std::string resolved(const std::string& path) {
    char buf[PATH_MAX];
    return ::realpath(path.c_str(), buf) ? std::string(buf) : path;
}

}  // namespace

void take_start_identity(line_identity& who, const json_object& e) {
    who.host = text_of(e, "host");
    who.version = text_of(e, "version");
    who.image_sha256 = text_of(e, "image_sha256");
    who.image_bytes = static_cast<long long>(number_of(e, "image_bytes", -1));
}

port_names::port_names(listing usb_listing, std::string serial_dir)
    : usb_listing_(std::move(usb_listing)), serial_dir_(std::move(serial_dir)) {
    scan();
}

void port_names::scan() {
    scanned_ = std::chrono::steady_clock::now();
    usb_.clear();
    if (usb_listing_) {
        for (const auto& [serial, port] : usb_listing_()) usb_[resolved(port)] = serial;
    }
    namespace fs = std::filesystem;
    for (auto [sub, into] : {std::pair{"/by-id", &by_id_}, std::pair{"/by-path", &by_path_}}) {
        into->clear();
        std::error_code ec;
        // A directory that cannot be opened sets `ec` and leaves the map empty. emplace keeps the
        // first link met for a device.
        for (const auto& e : fs::directory_iterator(serial_dir_ + sub, ec)) into->emplace(resolved(e.path()), e.path());
    }
}

void port_names::name(line_identity& who, const std::string& device) {
    if (device.empty()) return;
    const std::string dev = resolved(device);
    // A hit in one map is enough to skip the scan.
    if (!usb_.count(dev) && !by_id_.count(dev) && !by_path_.count(dev) &&
        std::chrono::steady_clock::now() - scanned_ > std::chrono::seconds(1))
        scan();
    auto pick = [&](const std::map<std::string, std::string>& m) {
        auto it = m.find(dev);
        return it == m.end() ? std::string() : it->second;
    };
    who.usb_serial = pick(usb_);
    who.by_id = pick(by_id_);
    who.by_path = pick(by_path_);
}

}  // namespace many
