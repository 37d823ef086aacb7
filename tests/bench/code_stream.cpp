// The program's own download chain (find_modem, loader_stage, wait_reset,
// find_modem, code_stage) against the simulated modem on COM2, at each bit
// rate from 2400 to 115200 bps, under the standard cost model (a 386DX-25)
// and the slow one (a 386SX-16). Per run:
//   - line utilisation of the code stream: its frames' line time over the
//     time from its first start bit to its last stop bit, with the time the
//     modem held it by XOFF set apart;
//   - com_isr per code byte: port accesses and virtual time (entry, stub and
//     return included), and the longest time the main line held interrupts off;
//   - how many times faster than real time the emulated PC ran the chain.
// Each run in its own process, from program start. Usage: bench_code_stream
// [standard|slow|fast ...] (default: standard slow).
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "drivers/serial.h"
#include "drivers/ticks.h"
#include "frontend/settings.h"
#include "frontend/status.h"
#include "pc/machine.h"
#include "modem.h"
#include "carried_images.h"
#include "payload/payload.h"
#include "protocol/download.h"

namespace {

// Between the UART and the modem: records the frames the UART sends while
// `measuring`, and how long the modem's XOFFs held the stream.
class tap : public host::line {
public:
    explicit tap(sim::modem& m) : modem_(m) {
        modem_.set_receiver([this](const host::wire_char& c) { from_modem(c); });
    }
    void send(const host::wire_char& c) override {
        if (measuring) {
            if (frames == 0) first_start = c.start;
            last_end = host::end_of(c);
            line_ns += host::frame_time(c.format, c.bit_rate);
            ++frames;
        }
        modem_.send(c);
    }
    void amend(const host::wire_char& c) override { modem_.amend(c); }

    bool measuring = false;
    std::uint64_t frames = 0;
    host::nanos first_start = 0, last_end = 0, line_ns = 0, held_ns = 0;
    std::uint64_t xoffs = 0;

private:
    void from_modem(const host::wire_char& c) {
        if (measuring && c.value == ASCII_XOFF && held_from_ < 0) {
            held_from_ = host::end_of(c);
            ++xoffs;
        }
        if (measuring && c.value == ASCII_XON && held_from_ >= 0) {
            held_ns += host::end_of(c) - held_from_;
            held_from_ = -1;
        }
        deliver(c);
    }
    sim::modem& modem_;
    host::nanos held_from_ = -1;
};

// com_isr behind a probe that counts its port accesses and its virtual time.
bool in_isr = false;
bool counting = false;
std::uint64_t isr_accesses = 0, isr_runs = 0;
host::nanos isr_ns = 0;

void isr_probe() {
    host::machine& m = host::machine::get();
    host::nanos t = m.clock.now();
    in_isr = true;
    com_isr();
    in_isr = false;
    if (counting) {
        isr_ns += m.clock.now() - t;
        ++isr_runs;
    }
}

void count_isr_accesses(host::machine& m, host::uart& u, std::uint16_t base) {
    auto counted = [] {
        if (in_isr && counting) ++isr_accesses;
    };
    m.bus.map(
        base, host::uart::port_count,
        [&u, base, counted](std::uint16_t p) {
            counted();
            return u.read(p - base);
        },
        [&u, base, counted](std::uint16_t p, std::uint8_t v) {
            counted();
            u.write(p - base, v);
        });
    m.bus.map(
        host::pic::command_port, 2, [&m, counted](std::uint16_t p) {
            counted();
            return m.pic.in(p);
        },
        [&m, counted](std::uint16_t p, std::uint8_t v) {
            counted();
            m.pic.out(p, v);
        });
}

void run(const std::string& costs, std::uint8_t divisor) {
    host::machine& m = host::machine::get();
    m.costs = *host::cost_model::named(costs);
    host::uart& u = m.add_uart(0x2F8, 3);
    sim::modem modem(m.clock, {}, sim::carried_images());
    tap wire(modem);
    u.attach(wire);
    count_isr_accesses(m, u, 0x2F8);
    settings.divisor = divisor;
    settings.skip_confirm = 1;

    auto wall0 = std::chrono::steady_clock::now();
    host::nanos t0 = m.clock.now();
    com_open();
    m.set_vector(0x0B, m.program_code(isr_probe));  // com_isr, counted
    quiet_ticks = 12;
    while (quiet_ticks != 0) cpu_relax();
    bool ok = find_modem(2, 1) && loader_stage() && wait_reset() && find_modem(4, 2);
    wire.measuring = true;
    counting = true;
    ok = ok && code_stage();
    counting = false;
    wire.measuring = false;
    com_close();
    host::nanos t1 = m.clock.now();
    double wall_s = std::chrono::duration<double>(std::chrono::steady_clock::now() - wall0).count();

    std::uint32_t rate = 115200 / divisor;
    double span_s = static_cast<double>(wire.last_end - wire.first_start) / 1e9;
    double held_s = static_cast<double>(wire.held_ns) / 1e9;
    double line_s = static_cast<double>(wire.line_ns) / 1e9;
    double bytes = static_cast<double>(wire.frames);
    std::printf("%-8s %6u  %6s  %8.2f  %7.2f  %5llu  %8.2f %%  %6.2f  %7.2f  %8.2f  %6.1f\n", costs.c_str(), rate,
                ok && status == status_success ? "ok" : "FAIL", span_s, held_s,
                static_cast<unsigned long long>(wire.xoffs), 100.0 * line_s / (span_s - held_s),
                static_cast<double>(isr_accesses) / bytes, static_cast<double>(isr_ns) / bytes / 1000.0,
                static_cast<double>(m.longest_interrupts_off()) / 1000.0,
                static_cast<double>(t1 - t0) / 1e9 / wall_s);
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> costs;
    for (int i = 1; i < argc; ++i) costs.push_back(argv[i]);
    if (costs.empty()) costs = {"standard", "slow"};
    std::printf("code stage of the program into the simulated modem (virtual time); per code byte: com_isr\n"
                "port accesses and us; longest interrupts-off window of the main line; speed x real time\n");
    std::printf("%-8s %6s  %6s  %8s  %7s  %5s  %10s  %6s  %7s  %8s  %6s\n", "costs", "bps", "run", "stream s",
                "XOFF s", "XOFFs", "util.", "acc/B", "isr us", "cli us", "x real");
    for (const auto& c : costs) {
        if (!host::cost_model::named(c)) {
            std::fprintf(stderr, "costs are standard, slow or fast\n");
            return 2;
        }
        for (std::uint8_t divisor : {48, 24, 12, 6, 3, 2, 1}) {
            std::fflush(stdout);
            pid_t pid = ::fork();
            if (pid == 0) {
                run(c, divisor);
                std::fflush(stdout);
                ::_exit(0);
            }
            int st = 0;
            ::waitpid(pid, &st, 0);
        }
    }
    return 0;
}
