#include "pc/timer.h"

#include "pc/machine.h"

namespace host {

timer::timer(machine& m) : m_(m) {}

nanos timer::tick_time(std::uint64_t k) {
    // k * 65536 / 1193182 seconds, exact to the nanosecond.
    unsigned __int128 t = static_cast<unsigned __int128>(k) * pit_divisor * 1000000000u;
    return static_cast<nanos>(t / pit_hz);
}

void timer::attach() {
    int08_ = m_.bios_code(0xFEA5, "bios_int08", [this] {
        m_.charge(m_.costs.bios_int08);
        if (++bios_ticks_ == ticks_per_day) {  // midnight: 40:6C starts again, 40:70 says so
            bios_ticks_ = 0;
            midnight_ = true;
        }
        m_.interrupt(0x1C);  // the BIOS issues int 1Ch before its EOI
        m_.charge(m_.costs.port_access);
        m_.pic.out(pic::command_port, pic::OCW2_EOI);
    });
    int1c_ = m_.bios_code(0xFF54, "bios_int1c", [this] { ++default_1c_calls_; });
    m_.set_vector(0x08, int08_);
    m_.set_vector(0x1C, int1c_);
    schedule_next();
}

void timer::schedule_next() {
    m_.clock.schedule(tick_time(next_tick_), [this] {
        ++next_tick_;
        m_.pic.pulse(0);
        schedule_next();
    });
}

}  // namespace host
