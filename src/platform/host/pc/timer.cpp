#include "pc/timer.h"

namespace host {

timer::timer(host::clock& clk, host::pic& p, bios_cpu& cpu, const cost_model& costs)
    : clock_(clk), pic_(p), cpu_(cpu), costs_(costs) {}

nanos timer::tick_time(std::uint64_t k) {
    // k * 65536 / 1193182 seconds, exact to the nanosecond.
    unsigned __int128 t = static_cast<unsigned __int128>(k) * pit_divisor * 1000000000u;
    return static_cast<nanos>(t / pit_hz);
}

void timer::attach() {
    int08_ = cpu_.bios_code(0xFEA5, "bios_int08", [this] {
        cpu_.charge(costs_.bios_int08);
        if (++bios_ticks_ == ticks_per_day) {  // midnight: 40:6C starts again, 40:70 says so
            bios_ticks_ = 0;
            midnight_ = true;
        }
        cpu_.interrupt(0x1C);  // the BIOS issues int 1Ch before its EOI
        cpu_.charge(costs_.port_access);
        pic_.out(pic::command_port, pic::OCW2_EOI);
    });
    int1c_ = cpu_.bios_code(0xFF54, "bios_int1c", [this] { ++default_1c_calls_; });
    cpu_.set_vector(0x08, int08_);
    cpu_.set_vector(0x1C, int1c_);
    schedule_next();
}

void timer::schedule_next() {
    clock_.schedule(tick_time(next_tick_), [this] {
        ++next_tick_;
        pic_.pulse(0);
        schedule_next();
    });
}

}  // namespace host
