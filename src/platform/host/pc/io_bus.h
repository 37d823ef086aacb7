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
        if (const range* r = device_range(port)) return r->dr(r->device, static_cast<std::uint16_t>(port - r->first));
        return in_any(port);
    }
    void out(std::uint16_t port, std::uint8_t value) {
        if (const range* r = device_range(port)) return r->dw(r->device, static_cast<std::uint16_t>(port - r->first), value);
        out_any(port, value);
    }

    // Every access, in order, for tests that check access sequences.
    struct access {
        bool write;
        std::uint16_t port;
        std::uint8_t value;
    };
    void set_recording(bool on) { recording_ = on; }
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
    const range* device_range(std::uint16_t port) const {
        if (port >= isa_ports || recording_ || !table_[port]) return nullptr;
        const range* r = &ranges_[table_[port] - 1];
        return r->device ? r : nullptr;
    }
    std::uint8_t in_any(std::uint16_t port);
    void out_any(std::uint16_t port, std::uint8_t value);
    const range* find(std::uint16_t port) const;
    const range* lookup(std::uint16_t port) const {
        if (port < isa_ports) return table_[port] ? &ranges_[table_[port] - 1] : nullptr;
        return find(port);
    }
    void fill_table();
    void fill_new_range();

    // The ISA range that PC cards decode: which range each port goes to
    // (index + 1 into ranges_, 0 for none), filled in when the map changes.
    static constexpr std::uint16_t isa_ports = 0x400;
    std::uint16_t table_[isa_ports]{};
    std::vector<range> ranges_;
    bool recording_ = false;
    std::vector<access> log_;
};

}  // namespace host

#endif
