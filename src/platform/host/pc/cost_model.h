// What the emulated PC charges in virtual time for the program's work: a
// 386-class PC's instruction and bus timings. docs/cost-model.md gives the
// source of every figure. Ticks, byte times and other device timings are
// not part of it: the model moves when the program gets somewhere, never
// when a device's event falls due.
#ifndef FLX_HOST_PC_COST_MODEL_H
#define FLX_HOST_PC_COST_MODEL_H

#include <cstdint>
#include <optional>
#include <string>

#include "pc/clock.h"

namespace host {

struct cost_model {
    const char* name;
    nanos port_access;       // IN or OUT over the ISA bus, with its call
    nanos flag_change;       // cpu_disable/enable/save_disable/restore
    nanos vector_access;     // one entry of the vector table, read or written
    nanos far_call;          // PUSHF and the far call of a saved handler (its IRET apart)
    nanos dos_call;          // one int 21h service, dispatch and return
    nanos bios_call;         // one int 10h service
    nanos interrupt_entry;   // INTA cycles and the INT sequence (flags, CS:IP, vector fetch)
    nanos interrupt_return;  // IRET
    nanos handler_stub;      // the program's handler entry: registers, segments, stack, back
    nanos shared_access;     // one load or store of shared state and the code around it
    nanos relax_pass;        // one pass of a busy-wait loop, besides what it loads
    nanos payload_byte;      // one payload byte read, with the loop step that uses it
    nanos image_check_byte;  // one byte of the image check: its block copy and its CRC fold
    nanos bios_int08;        // the BIOS timer handler's own work (its EOI and int 1Ch apart)
    nanos bios_int09;        // the BIOS keyboard handler's own work (its port accesses apart)
    // Time a hardware interrupt waits before it is taken, as if another
    // driver held interrupts off that long: 0 in every setting; benchmarks
    // raise it to find the drivers' margin.
    nanos extra_irq_latency;

    // A 386DX at 25 MHz on an 8 MHz ISA bus: the default, as users run.
    static cost_model standard();
    // A 16 MHz 386SX: every figure of the standard model doubled.
    static cost_model slow();
    // Port accesses, flag and vector calls and DOS/BIOS calls at fixed small
    // figures, everything else free: for tests that pin nanoseconds.
    static cost_model fast();
    // "standard", "slow" or "fast".
    static std::optional<cost_model> named(const std::string& name);
};

// The figures of cost_model::fast(), by their older names.
constexpr nanos port_access_cost = 1000;  // one ISA I/O cycle, about 1 us
constexpr nanos cpu_call_cost = 100;      // a flag change, a vector access
constexpr nanos dos_call_cost = 10000;    // a DOS or BIOS service

}  // namespace host

#endif
