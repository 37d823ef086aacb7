// The ISA I/O space: ports routed to the devices that decode them. A port
// that no device decodes reads 0xFF and ignores writes, like an empty bus.
#ifndef FLX_HOST_PC_IO_BUS_H
#define FLX_HOST_PC_IO_BUS_H

#include <cstdint>
#include <functional>
#include <vector>

namespace host {

class io_bus {
public:
    using reader = std::function<std::uint8_t(std::uint16_t port)>;
    using writer = std::function<void(std::uint16_t port, std::uint8_t value)>;

    // Routes ports first .. first + count - 1. Later maps win over earlier.
    void map(std::uint16_t first, std::uint16_t count, reader r, writer w);
    // The same for a device reached through plain functions, which are
    // given the device and the port's offset from `first`.
    using device_reader = std::uint8_t (*)(void* device, std::uint16_t offset);
    using device_writer = void (*)(void* device, std::uint16_t offset, std::uint8_t value);
    void map_device(std::uint16_t first, std::uint16_t count, void* device, device_reader r, device_writer w);
    void unmap(std::uint16_t first, std::uint16_t count);

    // A device's port in the ISA range, with no recording, is reached here
    // directly; everything else goes the full way.
    std::uint8_t in(std::uint16_t port) {
        if (port < isa_ports) {
            const route& r = routes_[route_of_[port]];
            if (r.dr) return r.dr(r.device, static_cast<std::uint16_t>(port - r.first));
        }
        return in_any(port);
    }
    void out(std::uint16_t port, std::uint8_t value) {
        if (port < isa_ports) {
            const route& r = routes_[route_of_[port]];
            if (r.dw) return r.dw(r.device, static_cast<std::uint16_t>(port - r.first), value);
        }
        out_any(port, value);
    }

    // Every access, in order, for tests that check access sequences.
    struct access {
        bool write;
        std::uint16_t port;
        std::uint8_t value;
    };
    void set_recording(bool on) {
        recording_ = on;
        fill_routes();
    }
    std::vector<access>& log() { return log_; }

private:
    struct range {
        std::uint16_t first;
        std::uint16_t count;
        reader r;
        writer w;
        void* device = nullptr;  // when set, dr and dw serve the range
        device_reader dr = nullptr;
        device_writer dw = nullptr;
    };
    std::uint8_t in_any(std::uint16_t port);
    void out_any(std::uint16_t port, std::uint8_t value);
    const range* find(std::uint16_t port) const;
    const range* lookup(std::uint16_t port) const {
        if (port < isa_ports) return table_[port] ? &ranges_[table_[port] - 1] : nullptr;
        return find(port);
    }
    void fill_table();
    void fill_new_range();
    void fill_routes();

    // The ISA range that PC cards decode: which range each port goes to
    // (index + 1 into ranges_, 0 for none), filled in when the map changes.
    static constexpr std::uint16_t isa_ports = 0x400;
    std::uint16_t table_[isa_ports]{};
    std::vector<range> ranges_;
    // The quick way in and out, from table_ and ranges_: for each ISA port
    // of a device, its route; route 0 (nothing to call) sends the port the
    // full way, as do all while accesses are recorded.
    struct route {
        void* device = nullptr;
        device_reader dr = nullptr;
        device_writer dw = nullptr;
        std::uint16_t first = 0;
    };
    static constexpr std::size_t route_count = 64;  // devices beyond these go the full way
    route routes_[route_count]{};
    std::uint8_t route_of_[isa_ports]{};
    bool recording_ = false;
    std::vector<access> log_;
};

}  // namespace host

#endif
