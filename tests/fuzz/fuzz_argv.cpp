// fuzz_argv: any command line. The input is the argument words, NUL
// between them; they reach the program as DOS passes them (one command tail
// of at most 126 characters, split again at blanks), with keys to answer
// any question and no serial card, so that a download stops at the first
// handshake. Every run must end as the program's own (or be refused before
// the start for a tail that DOS cannot pass) and hand the machine back, with
// an exit code that one of the program's statuses gives, never 0.
// FLX_FUZZ_SHOW=1 tells how each run ended.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "coverage.h"

namespace {

harden::plan plan_of(const std::uint8_t* data, std::size_t size) {
    harden::plan p;
    std::string word;
    for (std::size_t i = 0; i < size; ++i) {
        if (data[i] == 0) {
            p.args.push_back(word);
            word.clear();
        } else {
            word.push_back(static_cast<char>(data[i]));
        }
    }
    if (size) p.args.push_back(word);
    p.keys = "yyyy";
    p.com2 = false;
    p.bound = harden::ticks(12 + 180 + 40) + 2'000'000'000;
    return p;
}

void child(const std::uint8_t* data, std::size_t size, const std::string& dir) {
    harden::plan p = plan_of(data, size);
    p.at_exit = fuzz::child_counters_out;
    harden::run_child(p, dir);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    fuzz::start(child, argc, argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size > 400) return 0;
    harden::outcome o = fuzz::run_checked(plan_of(data, size), data, size, {"refused"});
    if (std::getenv("FLX_FUZZ_SHOW")) {
        std::fprintf(stderr, "fuzz_argv: %s at %.6f virtual s\n", harden::outcome_name(o).c_str(),
                     static_cast<double>(o.virtual_ns) / 1e9);
    }
    if (o.ending == "program" && o.exit_code == 0) {
        std::fprintf(stderr, "fuzz_argv: exit 0 without a modem\n");
        std::abort();
    }
    return 0;
}
