// How much extra interrupt latency the serial driver survives at each bit
// rate: every interrupt is taken `extra` later than the standard cost model
// says (a stand-in for another driver or a slow BIOS running with interrupts
// off), while the peer sends a back-to-back stream to the PC and the main
// line sends one paced as a stage paces it (bursts of 11, drained before the
// next) and takes every byte received. A latency passes when no received byte
// is lost (no overrun, every byte in order) and no pause between two sent
// frames is longer than one byte time. The UART runs with its FIFO off, one
// interrupt per byte each way: an 8250 or 16450 behaves the same here.
// Prints the largest passing extra latency per rate (bisection to 0.1 us).
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <vector>

#include "drivers/serial.h"
#include "frontend/settings.h"
#include "pc/machine.h"
#include "scripted_peer.h"

namespace {

constexpr int stream_bytes = 1500;

struct outcome {
    bool lost = false;     // overrun, or a byte missing or wrong
    bool paused = false;   // a gap of more than one byte time between sent frames
};

outcome run(std::uint8_t divisor, host::nanos extra, const char* costs) {
    host::machine& m = host::machine::get();
    m.costs = *host::cost_model::named(costs);
    m.costs.extra_irq_latency = extra;
    host::uart& u = m.add_uart(0x2F8, 3);
    flxtest::scripted_peer peer(m.clock);
    u.attach(peer);
    settings.divisor = divisor;
    com_open();
    std::uint32_t rate = 115200 / divisor;

    std::vector<std::uint8_t> incoming = flxtest::scripted_peer::noise(stream_bytes, 7);
    peer.inject(m.clock.now() + 1000, incoming, rate);
    std::vector<std::uint8_t> got;
    auto take = [&got] {
        for (int c; (c = com_get()) != com_no_byte;) got.push_back(static_cast<std::uint8_t>(c));
    };
    int sent = 0;
    while (sent < stream_bytes) {
        while (sent < stream_bytes) {  // a burst: until more than 10 wait
            bool full = com_put(static_cast<std::uint8_t>(sent * 7 + 1)) != 0;
            ++sent;
            if (full) break;
        }
        com_start_tx();
        while (tx_head != tx_tail) {  // the drain wait
            take();
            com_start_tx();
            cpu_relax();
        }
    }
    host::nanos end = m.clock.now() + 2 * host::frame_time(host::format_8n1, rate) * stream_bytes;
    while (m.clock.now() < end && (got.size() < incoming.size() || peer.received().size() < stream_bytes)) {
        take();
        cpu_relax();
    }
    take();
    com_close();

    outcome o;
    o.lost = u.overruns() != 0 || got != incoming;
    const auto& out = peer.received();
    if (out.size() != static_cast<std::size_t>(stream_bytes)) o.paused = true;
    host::nanos byte_time = host::frame_time(host::format_8n1, rate);
    for (std::size_t i = 1; i < out.size(); ++i) {
        if (out[i].start - out[i - 1].end > byte_time) o.paused = true;
    }
    return o;
}

// 0 bit: lost, 1 bit: paused, in a fresh process.
int run_fresh(std::uint8_t divisor, host::nanos extra, const char* costs) {
    std::fflush(stdout);
    pid_t pid = ::fork();
    if (pid == 0) {
        outcome o = run(divisor, extra, costs);
        ::_exit((o.lost ? 1 : 0) | (o.paused ? 2 : 0));
    }
    int st = 0;
    ::waitpid(pid, &st, 0);
    return WIFEXITED(st) ? WEXITSTATUS(st) : 3;
}

// The largest extra latency (ns, 100 ns steps) with none of `what` failing.
host::nanos margin(std::uint8_t divisor, int what, const char* costs) {
    host::nanos good = 0, bad = 20'000'000;
    if (run_fresh(divisor, 0, costs) & what) return -1;
    while (bad - good > 100) {
        host::nanos mid = (good + bad) / 2;
        if (run_fresh(divisor, mid, costs) & what) bad = mid;
        else good = mid;
    }
    return good;
}

}  // namespace

int main(int argc, char** argv) {
    const char* costs = argc > 1 ? argv[1] : "standard";
    if (!host::cost_model::named(costs)) {
        std::fprintf(stderr, "costs are standard, slow or fast\n");
        return 2;
    }
    std::printf("extra interrupt latency survived, FIFO off, %d bytes each way at once, %s costs\n",
                stream_bytes, costs);
    std::printf("%7s  %10s  %16s  %18s\n", "bps", "byte us", "no byte lost us", "no pause > 1 byte us");
    for (std::uint8_t divisor : {48, 24, 12, 6, 3, 2, 1}) {
        std::uint32_t rate = 115200 / divisor;
        host::nanos lost = margin(divisor, 1, costs);
        host::nanos paused = margin(divisor, 2, costs);
        std::printf("%7u  %10.1f  %16.1f  %18.1f\n", rate,
                    static_cast<double>(host::frame_time(host::format_8n1, rate)) / 1000.0,
                    static_cast<double>(lost) / 1000.0, static_cast<double>(paused) / 1000.0);
    }
    return 0;
}
