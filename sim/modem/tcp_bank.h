// The modems of flx_modem_tcp, each on a listening port of its own, served
// by a few threads at once. Each thread waits on its share of the ports and
// connections with one epoll set; in one wake it takes every connection
// that is ready, runs each modem's events that are due and writes what is
// due. Each modem is what one program serving one port gives: its own
// clock (the wall clock since the ports were published), its own monitor,
// settings and report; its timed events run at most 1 ms late (several
// share a wake; each still runs at its own virtual time, only what it sends
// leaves later), what comes in is taken at once and answered at once (an
// XOFF as the buffer reaches its mark).
#ifndef FLX_SIM_MODEM_TCP_BANK_H
#define FLX_SIM_MODEM_TCP_BANK_H

#include <cstdint>
#include <string>
#include <vector>

#include "pc/clock.h"
#include "tcp_options.h"
#include "tcp_ports.h"

namespace sim {

// What the threads counted, for the program's report.
struct bank_figures {
    std::uint64_t connections = 0;  // accepted, all modems
    std::uint64_t wakes = 0;        // returns from the wait, all threads
    std::uint64_t reads = 0;        // reads that brought bytes
    std::uint64_t timers = 0;       // modems looked at because their time had come
    // How far past its time a modem was looked at (its time: its next event
    // plus the 1 ms allowance, or a byte falling due).
    std::uint64_t late_over_100us = 0, late_over_1ms = 0;
    host::nanos late_max = 0;

    void add(const bank_figures& o);
    // "modem_bank_... " lines.
    std::string text() const;
};

// Serves every modem of `o` on `ports` (one each, in order: modem I on
// ports[I - 1]) with o.threads threads, until each has served its
// connections or the time limit passed; writes each modem's report as each
// connection ends. `wall_start` (CLOCK_MONOTONIC, ns) is time 0.
bank_figures serve_bank(const tcp_options& o, const std::vector<listening_port>& ports, host::nanos wall_start);

// CLOCK_MONOTONIC in nanoseconds.
host::nanos monotonic_now();

}  // namespace sim

#endif
