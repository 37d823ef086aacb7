// The system timer: 8253/8254 channel 0 at its BIOS rate, IRQ 0 every
// 65536 / 1193182 s, and the BIOS int 08h handler that counts the BIOS tick,
// issues int 1Ch and sends EOI. A default int 1Ch handler (a bare IRET that
// counts its calls) lets tests see chaining.
#ifndef FLX_HOST_PC_TIMER_H
#define FLX_HOST_PC_TIMER_H

#include <cstdint>

#include "pc/bios_cpu.h"
#include "pc/clock.h"
#include "pc/cost_model.h"
#include "pc/pic.h"
#include "platform.h"

namespace host {

class timer {
public:
    static constexpr std::int64_t pit_hz = 1193182;
    static constexpr std::int64_t pit_divisor = 65536;

    // IRQ 0 on `p`; the BIOS handlers run on `cpu` and take the time `costs` gives.
    timer(host::clock& clk, host::pic& p, bios_cpu& cpu, const cost_model& costs);
    // Installs the BIOS handlers and starts the ticks.
    void attach();

    // Virtual time of IRQ 0 number k (k = 1 is the first after power-on).
    static nanos tick_time(std::uint64_t k);

    // The BIOS day count at 40:6C runs from 0 to 0x1800AF; at the next tick
    // it starts again and the midnight flag at 40:70 is set.
    static constexpr std::uint32_t ticks_per_day = 0x1800B0;
    std::uint32_t bios_ticks() const { return bios_ticks_; }    // 40:6C
    bool midnight() const { return midnight_; }                 // 40:70
    void set_bios_ticks(std::uint32_t t) { bios_ticks_ = t; }   // int 1Ah, AH 01h
    std::uint64_t int1c_default_calls() const { return default_1c_calls_; }
    far_handler bios_int08() const { return int08_; }
    far_handler bios_int1c() const { return int1c_; }

private:
    void schedule_next();

    host::clock& clock_;
    host::pic& pic_;
    bios_cpu& cpu_;
    const cost_model& costs_;
    std::uint64_t next_tick_ = 1;
    std::uint32_t bios_ticks_ = 0;
    bool midnight_ = false;
    std::uint64_t default_1c_calls_ = 0;
    far_handler int08_{};
    far_handler int1c_{};
};

}  // namespace host

#endif
