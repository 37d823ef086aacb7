// Figures of FLX.EXE: its size and the memory it needs, read from its MZ
// header; the time its start-up image check takes in DOSBox, measured as
// the wall time of a run of the damaged build (which stops right after the
// check) less that of a program that returns at once; and the code stream's
// use of the line in whole downloads into the TCP modem at 115200 and
// 57600 bps, as the modem measured it (bytes over the stream's time less
// the time it held XOFF; ten bits a byte). DOSBox's emulated time follows
// the host's clock at a fixed number of cycles per millisecond. Prints
// figures; asserts nothing.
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

unsigned word_at(const std::vector<unsigned char>& b, std::size_t at) { return b[at] | (b[at + 1] << 8); }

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

}  // namespace

int main() {
    std::ifstream in(flxtest::dos_exe(), std::ios::binary);
    std::vector<unsigned char> exe{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    if (exe.size() < 32 || exe[0] != 'M' || exe[1] != 'Z') {
        std::fprintf(stderr, "%s: not an MZ file\n", flxtest::dos_exe().c_str());
        return 1;
    }
    const unsigned pages = word_at(exe, 4), last = word_at(exe, 2), header = word_at(exe, 8) * 16;
    const unsigned long file = (pages - (last ? 1 : 0)) * 512ul + last;
    const unsigned long image = file - header;
    const unsigned long memory = image + 256 + word_at(exe, 0x0A) * 16ul;  // PSP, minimum extra
    std::printf("FLX.EXE: %zu bytes on disk (%u relocations); load image %lu bytes;\n", exe.size(),
                word_at(exe, 6), image);
    std::printf("  conventional memory needed: %lu bytes (%.1f KiB) with the PSP\n", memory, memory / 1024.0);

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
