// What an interrupt point needs to move on without a call into the emulated
// PC: its virtual time and the deadline until which nothing is due and
// nothing waits to be taken (pc/clock.h keeps both), its count of platform
// calls and where the last was made, and what one access of shared state
// costs. The clock owns it (before the machine exists, a stand-in whose
// deadline has always passed); the loads and stores of shared state
// (platform_types.h) read and move it on in place. A stop signal's handler
// pulls the deadline down to "always", so it is a lock-free atomic, read
// and written with relaxed order: a plain load and store on x86-64, as
// fast as a plain integer on the quick path.
#ifndef FLX_HOST_PC_INTERRUPT_POINTS_H
#define FLX_HOST_PC_INTERRUPT_POINTS_H

#include <stdint.h>

#include "relaxed.h"  // beside it: the system's code reaches this header by a relative path

namespace host {

struct interrupt_points {
    int64_t now = 0;
    relaxed<int64_t> deadline{INT64_MIN};  // written by a signal handler too
    uint64_t calls = 0;
    const void* site = nullptr;
    int64_t shared_cost = 0;  // the machine's cost model's, never below 0 (machine_costs keeps it)
};

}  // namespace host

#endif
