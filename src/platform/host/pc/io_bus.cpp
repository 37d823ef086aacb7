/*
 * Routes port accesses to the range mapped last over each port. ranges_ is the master list; table_
 * and the routes are derived from it and must be refilled whenever it changes, since they hold
 * positions and copies of its entries. Accesses that the inline in and out cannot send straight to
 * a device end in in_any and out_any, which also do the recording.
 */
#include "pc/io_bus.h"

#include <algorithm>

namespace host {

void io_bus::map(std::uint16_t first, std::uint16_t count, reader r, writer w) {
    ranges_.push_back(range{first, count, std::move(r), std::move(w)});
    fill_new_range();
}

void io_bus::map_device(std::uint16_t first, std::uint16_t count, void* device, device_reader r, device_writer w) {
    ranges_.push_back(range{first, count, nullptr, nullptr, device, r, w});
    fill_new_range();
}

void io_bus::fill_new_range() {
    // The newest range wins over every earlier one on its ports.
    const range& n = ranges_.back();
    // Counted in 32 bits so that first + count cannot wrap; ports from isa_ports up are left to
    // find.
    for (std::uint32_t p = n.first; p < std::uint32_t{n.first} + n.count && p < isa_ports; ++p)
        table_[p] = static_cast<std::uint16_t>(ranges_.size());
    fill_routes();
}

void io_bus::fill_routes() {
    for (route& r : routes_) r = route{};
    for (std::uint16_t p = 0; p < isa_ports; ++p) {
        route_of_[p] = 0;
        std::size_t k = table_[p];  // ranges_[k - 1]
        // Route 0 also serves ranges made of std::function and those numbered 64 or more.
        if (recording_ || k == 0 || k >= route_count || !ranges_[k - 1].device) continue;
        const range& r = ranges_[k - 1];
        routes_[k] = route{r.device, r.dr, r.dw, r.first};
        route_of_[p] = static_cast<std::uint8_t>(k);
    }
}

void io_bus::unmap(std::uint16_t first, std::uint16_t count) {
    ranges_.erase(std::remove_if(ranges_.begin(), ranges_.end(),
                                 [&](const range& x) {
                                     // Both values must match: part of a range cannot be unmapped.
                                     return x.first == first && x.count == count;
                                 }),
                  ranges_.end());
    // Erasing shifts the later ranges down, so every stored index is worked out again.
    fill_table();
}

void io_bus::fill_table() {
    for (std::uint16_t p = 0; p < isa_ports; ++p) {
        const range* r = find(p);
        table_[p] = r ? static_cast<std::uint16_t>(r - ranges_.data() + 1) : 0;
    }
    fill_routes();
}

const io_bus::range* io_bus::find(std::uint16_t port) const {
    for (auto it = ranges_.rbegin(); it != ranges_.rend(); ++it) {
        // For first 0x3F8 and count 8, port 0x3FF gives 7 and matches, 0x400 gives 8 and does not.
        if (port >= it->first && port - it->first < it->count) return &*it;
    }
    return nullptr;
}

std::uint8_t io_bus::in_any(std::uint16_t port) {
    const range* r = lookup(port);
    std::uint8_t v = !r ? 0xFF : r->device ? r->dr(r->device, static_cast<std::uint16_t>(port - r->first)) : r->r(port);
    if (recording_) log_.push_back(access{false, port, v});
    return v;
}

void io_bus::out_any(std::uint16_t port, std::uint8_t value) {
    // Logged before the device runs, so accesses its handler makes come after this one; a read is
    // logged once its value is known.
    if (recording_) log_.push_back(access{true, port, value});
    const range* r = lookup(port);
    if (!r) return;
    if (r->device) r->dw(r->device, static_cast<std::uint16_t>(port - r->first), value);
    else r->w(port, value);
}

}  // namespace host
