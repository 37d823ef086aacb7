// Figures of FLX.EXE: its size and the memory it needs, read from its MZ
// header; the time its start-up image check takes in DOSBox, measured as
// the wall time of a run of the damaged build (which stops right after the
// check) less that of a program that returns at once; and the code stream's
// use of the line in whole downloads into the TCP modem at 115200 and
// 57600 bps, as the modem measured it (bytes over the stream's time less
// the time it held XOFF; ten bits a byte). DOSBox's emulated time follows
// the host's clock at a fixed number of cycles per millisecond. Prints
// figures; asserts nothing.
//
//   bench_dosbox txdelay MS N   N whole downloads at 115200 bps into the
//                               modem with its own buffer, DOSBox's serial
//                               line with txdelay:MS (0: DOSBox's default,
//                               12 ms): the exit code of each, and how many
//                               ended 0 with the flash equal.
#include <algorithm>
#include <cstdlib>
#include <sstream>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "dosbox_run.h"
#include "run_flx.h"

namespace {

double best_of(int runs, const flxtest::dosbox_scenario& s) {
    double best = 1e9;
    for (int i = 0; i < runs; ++i) {
        flxtest::dosbox_result r = flxtest::run_dosbox(s);
        if (!r.finished) {
            std::fprintf(stderr, "%s\n", r.failure.c_str());
            return -1;
        }
        best = std::min(best, r.seconds);
    }
    return best;
}

int batching(int txdelay_ms, int runs) {
    int good = 0;
    for (int i = 1; i <= runs; ++i) {
        flxtest::dosbox_scenario d;
        d.args = {"/q", "/b=115200"};
        d.modem = flxtest::modem_peer{};
        d.txdelay_ms = txdelay_ms;
        d.time_limit_s = 240;
        flxtest::dosbox_result r = flxtest::run_dosbox(d);
        if (!r.finished) {
            std::printf("txdelay %d run %d: not finished: %s\n", txdelay_ms, i, r.failure.c_str());
            continue;
        }
        const std::string flash = r.modem_report.count("modem_flash") ? r.modem_report["modem_flash"] : "?";
        if (r.exit_code == 0 && flash == "equal") ++good;
        std::printf("txdelay %d run %d: exit %d, flash %s, %.1f s; code stage: %s\n", txdelay_ms, i, r.exit_code,
                    flash.c_str(), r.seconds,
                    r.modem_report.count("modem_code") ? r.modem_report["modem_code"].c_str() : "-");
        std::fflush(stdout);
    }
    std::printf("txdelay %d (%s): %d of %d downloads at 115200 bps succeeded\n", txdelay_ms,
                txdelay_ms > 0 ? "set" : "DOSBox's default, 12 ms", good, runs);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 4 && std::string(argv[1]) == "txdelay") return batching(std::atoi(argv[2]), std::atoi(argv[3]));
    if (argc != 1) {
        std::fprintf(stderr, "usage: %s [txdelay MS RUNS]\n", argv[0]);
        return 2;
    }
    const flxtest::mz_needs exe = flxtest::read_mz_needs(flxtest::dos_exe());
    if (!exe.valid) {
        std::fprintf(stderr, "%s: not an MZ file\n", flxtest::dos_exe().c_str());
        return 1;
    }
    std::printf("FLX.EXE: %lu bytes on disk (%u relocations); load image %lu bytes;\n", exe.file, exe.relocations,
                exe.image);
    std::printf("  conventional memory needed: %lu bytes (%.1f KiB) with the PSP\n", exe.memory, exe.memory / 1024.0);

    const std::string dir = flxtest::make_temp_dir();
    const std::string quick = dir + "/RET.COM";
    std::ofstream(quick, std::ios::binary) << std::string("\xB8\x00\x4C\xCD\x21", 5);  // exit 0
    // 20000 a millisecond, and 3000, the speed DOSBox's default (cycles=auto)
    // gives a real-mode program.
    for (int cycles : {20000, 3000}) {
        flxtest::dosbox_scenario base;
        base.exe = quick;
        base.cycles = cycles;
        flxtest::dosbox_scenario check;
        check.exe = flxtest::dos_corrupt_exe();
        check.cycles = cycles;
        const double t0 = best_of(3, base), t1 = best_of(3, check);
        if (t0 < 0 || t1 < 0) return 1;
        std::printf("image check (319,998 bytes) at cycles=fixed %d: %.2f s, %.1f cycles a byte (DOSBox run %.2f s, "
                    "empty run %.2f s)\n",
                    cycles, t1 - t0, (t1 - t0) * cycles * 1000 / 319998, t1, t0);
    }
    for (int rate : {115200, 57600}) {
        flxtest::dosbox_scenario d;
        d.args = {"/q", "/b=" + std::to_string(rate)};
        d.modem = flxtest::modem_peer{};
        d.time_limit_s = 400;
        flxtest::dosbox_result r = flxtest::run_dosbox(d);
        if (!r.finished || !r.modem_report.count("line_code_stream")) {
            std::fprintf(stderr, "%s\n", r.failure.c_str());
            return 1;
        }
        // "bytes N seconds S xoff_held H bytes_per_second B"
        std::istringstream in(r.modem_report["line_code_stream"]);
        std::string key;
        double bytes = 0, seconds = 0, held = 0, per_second = 0;
        in >> key >> bytes >> key >> seconds >> key >> held >> key >> per_second;
        std::printf("download at %d bps (exit %d, flash %s): DOSBox run %.1f s; code stream %.0f bytes in %.2f s, "
                    "%.2f s of it held by XOFF; line use outside the pauses %.1f %%\n",
                    rate, r.exit_code, r.modem_report["modem_flash"].c_str(), r.seconds, bytes, seconds, held,
                    100.0 * per_second * 10 / rate);
    }
    return 0;
}
