// Figures of FLX.EXE: its size and the memory it needs, read from its MZ
// header, and the time its start-up image check takes in DOSBox, measured
// as the wall time of a run of the damaged build (which stops right after
// the check) less that of a program that returns at once. DOSBox's
// emulated time follows the host's clock at a fixed number of cycles per
// millisecond. Prints figures; asserts nothing.
#include <algorithm>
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
    for (int cycles : {20000, 5000}) {
        flxtest::dosbox_scenario base;
        base.exe = quick;
        base.cycles = cycles;
        flxtest::dosbox_scenario check;
        check.exe = flxtest::dos_corrupt_exe();
        check.cycles = cycles;
        const double t0 = best_of(3, base), t1 = best_of(3, check);
        if (t0 < 0 || t1 < 0) return 1;
        std::printf("image check (319,998 bytes) at cycles=fixed %d: %.2f s (DOSBox run %.2f s, empty run %.2f s)\n",
                    cycles, t1 - t0, t1, t0);
    }
    return 0;
}
