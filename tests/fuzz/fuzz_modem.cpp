// fuzz_modem: any modem bytes at any virtual times, for a whole run. The
// input is a script of the modem's side (harness.h, script_line): bytes
// sent after delays at chosen bit rates, and waits for what the PC sends.
// The program runs with /q /b=115200 on COM2, with a two-line "nvk.cfg"
// for the runs that get that far. Every run must end as the program's own
// within its bound (the program's limits passed in full and the script's
// own delays), hand the machine back, and exit 0 only after both images
// went out whole.
//
// FLX_FUZZ_SHOW=1 tells how each run ended; FLX_FUZZ_DEPTH=1 prints, as the
// fuzzer ends, how many inputs reached each part of a download.
// FLX_FUZZ_TIME_LIMIT=S ends each run at S virtual seconds (the emulated
// PC's time limit, an ending that is then no fault): the reset check uses it
// to end runs at a time limit anywhere in a download.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "coverage.h"
#include "payload/payload.h"

namespace {

std::int64_t stream_bytes() {
    std::int64_t n = loader_length;
    for (uint16_t k = 0; k < code_chunk_count; ++k) n += code_chunks.lengths[k];
    return n;
}

harden::plan plan_of(const std::uint8_t* data, std::size_t size) {
    harden::plan p;
    p.args = {"/q", "/b=115200"};
    p.config = std::string("ATZ\r\nAT&W\r\n");
    p.scripted = true;
    p.trace = fuzz::comparing();  // each character with its time and rate, compared too
    p.script.assign(data, data + size);
    double streams_s = static_cast<double>(stream_bytes()) * 10 / 115200;
    int config_lines = 2 + 1;
    if (const char* limit = std::getenv("FLX_FUZZ_TIME_LIMIT"); limit && *limit) {
        p.time_limit = static_cast<harden::nanos>(std::atof(limit) * 1e9);
    }
    p.bound = harden::ticks(12 + 2 * (180 + 180 + 2184 + 108) + 23 + 72 + 252 + config_lines * (9 + 18 + 180 + 1)) +
              static_cast<harden::nanos>(streams_s * 1e9) + harden::script_span(p.script) + 5'000'000'000;
    return p;
}

void child(const std::uint8_t* data, std::size_t size, const std::string& dir) {
    harden::plan p = plan_of(data, size);
    p.at_exit = fuzz::child_counters_out;
    harden::run_child(p, dir);
}

// How far each input got: the loader sent whole, the loader taken (its
// verdict 20: the reset wait), the code stream begun (more characters than
// the loader and the handshakes send), the code sent whole, the
// configuration file begun, and a download that ended 0.
const char* const depth_names[] = {"started", "loader sent", "loader taken", "code begun",
                                   "code sent", "nvk.cfg run", "exit 0"};
long depth_counts[7] = {};

int depth_of(const harden::outcome& o) {
    auto has = [&](const char* text) { return o.out.find(text) != std::string::npos; };
    int d = 0;
    if (o.sent_to_modem >= loader_length) d = 1;
    if (d == 1 && has("Waiting for modem to reset")) d = 2;
    if (d == 2 && o.sent_to_modem > loader_length + 64) d = 3;
    if (d == 3 && o.sent_to_modem >= stream_bytes()) d = 4;
    if (d == 4 && has("Now running configuration file")) d = 5;
    if (d == 5 && o.ending == "program" && o.exit_code == 0) d = 6;
    return d;
}

void print_depth() {
    std::fprintf(stderr, "fuzz_modem: inputs run, by the furthest part of a download reached:\n");
    for (int i = 0; i < 7; ++i) std::fprintf(stderr, "  %-14s %ld\n", depth_names[i], depth_counts[i]);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    fuzz::start(child, argc, argv);
    if (std::getenv("FLX_FUZZ_DEPTH")) std::atexit(print_depth);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size > 4096) return 0;
    harden::plan p = plan_of(data, size);
    std::vector<std::string> allowed;
    if (p.time_limit > 0) allowed.push_back("time-limit");
    harden::outcome o = fuzz::run_checked(p, data, size, allowed);
    int d = depth_of(o);
    for (int i = 0; i <= d; ++i) ++depth_counts[i];
    if (std::getenv("FLX_FUZZ_SHOW")) {
        std::fprintf(stderr, "fuzz_modem: %s at %.6f virtual s, %lld characters to the modem, reached %s\n",
                     harden::outcome_name(o).c_str(), static_cast<double>(o.virtual_ns) / 1e9,
                     static_cast<long long>(o.sent_to_modem), depth_names[d]);
    }
    return 0;
}
