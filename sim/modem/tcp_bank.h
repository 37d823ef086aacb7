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
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "monitor.h"
#include "pc/clock.h"
#include "tcp_options.h"
#include "tcp_ports.h"
#include "tcp_reports.h"

namespace sim {

// What the threads counted, for the program's report.
struct bank_figures {
    std::uint64_t connections = 0;  // accepted, all modems
    std::uint64_t wakes = 0;        // returns from the wait, all threads
    std::uint64_t reads = 0;        // reads that brought bytes
    std::uint64_t timers = 0;       // modems looked at because their time had come
    // How far past its time an event ran or a queued byte went out (an
    // event may be up to 1 ms late by design).
    std::uint64_t late_over_1ms = 0, late_over_2ms = 0;
    host::nanos late_max = 0;
    // How long the newest bytes of a read had waited in the socket.
    std::uint64_t input_over_1ms = 0, input_over_2ms = 0;
    host::nanos input_max = 0;
    // How long one modem's turn (a connection taken, its input, its time
    // come) held up its thread.
    std::uint64_t held_over_1ms = 0;
    host::nanos held_max = 0;

    void add(const bank_figures& o);
    // "modem_bank_... " lines.
    std::string text() const;
};

struct modem_slot;
class bank_share;

class modem_bank {
public:
    // Modem I on ports[I - 1].
    modem_bank(const tcp_options& o, const std::vector<listening_port>& ports);
    ~modem_bank();
    modem_bank(const modem_bank&) = delete;
    modem_bank& operator=(const modem_bank&) = delete;

    // Makes every modem ready for its first connection (in a bank, in the
    // thread that serves it), calls `publish` (which writes the ports),
    // then serves every modem with o.threads threads (a single modem
    // without --modems: in this thread) until each has served its
    // connections or the time limit passed, writing each modem's report as
    // each connection ends. Time 0 is when `publish` returned.
    bank_figures serve(const std::function<void()>& publish);

private:
    const tcp_options& o_;
    std::shared_ptr<const expected_images> images_;
    std::unique_ptr<report_writer> reports_;
    std::vector<std::unique_ptr<modem_slot>> slots_;
    std::vector<std::unique_ptr<bank_share>> shares_;
};

}  // namespace sim

#endif
