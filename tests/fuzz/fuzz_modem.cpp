// fuzz_modem: any modem bytes at any virtual times, for a whole run. The
// input is a script of the modem's side (harness.h, script_line): bytes
// sent after delays at chosen bit rates, and waits for what the PC sends.
// The program runs with /q /b=115200 on COM2. Every run must end as the
// program's own within its bound (the program's limits passed in full and
// the script's own delays), hand the machine back, and exit 0 only after
// both images went out whole.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "coverage.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size > 4096) return 0;
    harden::plan p;
    p.args = {"/q", "/b=115200"};
    p.scripted = true;
    p.script.assign(data, data + size);
    double streams_s = (6187.0 + 319998.0) * 10 / 115200;
    p.bound = harden::ticks(12 + 2 * (180 + 180 + 2184 + 108) + 23) + static_cast<harden::nanos>(streams_s * 1e9) +
              harden::script_span(p.script) + 5'000'000'000;
    harden::outcome o = fuzz::run_checked(p);
    if (std::getenv("FLX_FUZZ_SHOW")) {
        std::fprintf(stderr, "fuzz_modem: %s at %.6f virtual s, %lld characters to the modem\n",
                     harden::outcome_name(o).c_str(), static_cast<double>(o.virtual_ns) / 1e9,
                     static_cast<long long>(o.sent_to_modem));
    }
    return 0;
}
