#include "pc/cost_model.h"

namespace host {

namespace {
constexpr nanos clock_ns = 40;  // one clock of a 25 MHz 386DX
constexpr nanos clocks(nanos n) { return n * clock_ns; }
}  // namespace

cost_model cost_model::standard() {
    cost_model c{};
    c.name = "standard";
    c.port_access = 1000;          // ISA 8-bit I/O cycle with recovery, IN/OUT included
    c.flag_change = clocks(25);    // CALL 7+m, RET 10+m, CLI/STI 3, PUSHF/POPF 4-5
    c.vector_access = clocks(40);  // the above, a segment load and a 32-bit store
    c.far_call = clocks(25);       // PUSHF 4, CALL FAR 17+m
    c.dos_call = clocks(400);      // INT 37, DOS's dispatch, stack switch and IRET
    c.bios_call = clocks(300);     // INT 37, the video BIOS's dispatch and work, IRET
    c.interrupt_entry = clocks(50);  // two INTA cycles, INT sequence 37
    c.interrupt_return = clocks(22);  // IRET, real mode
    c.handler_stub = clocks(120);  // PUSHAD, 4 segment pushes/pops, loads, stack switch, CALL/RET
    c.shared_access = clocks(12);  // MOV r16,m 4 and the compare/branch/index around it
    c.relax_pass = clocks(20);     // CALL/RET of an empty cpu_relax and the loop's jump
    c.payload_byte = clocks(35);   // FS load and MOV r8,fs:m, the stage's step that queues it
    c.image_check_byte = clocks(47);  // REP MOVSD 1, half of a two-byte CRC fold's 92
    c.bios_int08 = clocks(100);    // pushes, 40:6C count, midnight and motor checks, pops
    c.bios_int09 = clocks(400);    // scan code translation, shift states, buffer insert
    return c;
}

cost_model cost_model::slow() {
    cost_model c = standard();
    c.name = "slow";
    for (nanos* f : {&c.port_access, &c.flag_change, &c.vector_access, &c.far_call, &c.dos_call,
                     &c.bios_call, &c.interrupt_entry, &c.interrupt_return, &c.handler_stub,
                     &c.shared_access, &c.relax_pass, &c.payload_byte, &c.image_check_byte, &c.bios_int08,
                     &c.bios_int09}) {
        *f *= 2;
    }
    return c;
}

cost_model cost_model::fast() {
    cost_model c{};
    c.name = "fast";
    c.port_access = port_access_cost;
    c.flag_change = cpu_call_cost;
    c.vector_access = cpu_call_cost;
    c.far_call = cpu_call_cost;
    c.dos_call = dos_call_cost;
    c.bios_call = dos_call_cost;
    return c;
}

std::optional<cost_model> cost_model::named(const std::string& name) {
    if (name == "standard") return standard();
    if (name == "slow") return slow();
    if (name == "fast") return fast();
    return std::nullopt;
}

}  // namespace host
