// Streams the carried images through the serial driver into the simulated
// modem at each bit rate of the system, paced as a stage paces them (bursts
// of 11 bytes), and prints per rate: the code stream's line utilisation
// (bytes x 10 bits / bit rate over its virtual time) and the time it spent
// held by the modem's XOFF, the XOFFs sent, the fullest the modem's buffer
// was, and how much faster than real time the emulated PC ran it. Each rate
// runs in its own process, from program start.
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>

#include "driver_script.h"
#include "pc/machine.h"
#include "modem.h"
#include "carried_images.h"
#include "payload/payload.h"

namespace {

void run(std::uint8_t divisor) {
    host::machine& m = host::machine::get();
    host::uart& u = m.add_uart(0x2F8, 3);
    sim::expected_images images = sim::carried_images();
    sim::modem modem(m.clock, {}, images);
    u.attach(modem);
    settings.divisor = divisor;
    com_open();
    auto wall0 = std::chrono::steady_clock::now();
    host::nanos t0 = m.clock.now();
    bool ok = simtest::handshake(loader_stage_code, loader_stage_key).back() == modem_erased &&
              simtest::stream(images.loader) == modem_verdict_good;
    delay_ticks = 23;
    while (delay_ticks != 0) cpu_relax();
    ok = ok && simtest::handshake(code_stage_code, code_stage_key).back() == modem_erased;
    host::nanos s0 = m.clock.now();
    int verdict = ok ? simtest::stream(images.code) : -1;
    host::nanos s1 = m.clock.now();
    auto wall1 = std::chrono::steady_clock::now();
    com_close();

    std::uint32_t rate = 115200 / divisor;
    const sim::modem_report report = modem.report();  // last_stage points into it
    const sim::stage_record* st = report.last_stage(code_stage_code);
    double stream_s = static_cast<double>(s1 - s0) / 1e9;  // includes the verdict delay
    double verdict_s = static_cast<double>(modem.config().verdict_delay) / 1e9;
    double line_s = static_cast<double>(images.code.size()) * 10 / rate;
    double wall_s = std::chrono::duration<double>(wall1 - wall0).count();
    double virtual_s = static_cast<double>(s1 - t0) / 1e9;
    std::printf("%6u bps: verdict %d, code stream %.2f s, line %.2f s, utilisation %.1f %%, "
                "held or idle %.2f s, XOFF %zu, max fill %zu/%d, overruns %zu; "
                "%.1f virtual s in %.3f wall s: %.0f x real time; %.1f platform calls per code byte\n",
                rate, verdict, stream_s - verdict_s, line_s, 100 * line_s / (stream_s - verdict_s),
                stream_s - verdict_s - line_s, st ? st->xoffs : 0, st ? st->max_fill : 0,
                modem.config().buffer_size, st ? st->overruns : 0, virtual_s, wall_s, virtual_s / wall_s,
                static_cast<double>(m.call_count()) / static_cast<double>(images.code.size()));
}

}  // namespace

int main() {
    for (std::uint8_t divisor : {12, 6, 3, 2, 1}) {
        std::fflush(stdout);
        pid_t pid = ::fork();
        if (pid == 0) {
            run(divisor);
            std::fflush(stdout);
            ::_exit(0);
        }
        int status = 0;
        ::waitpid(pid, &status, 0);
    }
}
