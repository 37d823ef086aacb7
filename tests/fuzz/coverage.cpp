#include "coverage.h"

#include <sys/mman.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

// The fuzzer's inline 8-bit counters, one section for the whole program.
extern "C" {
extern std::uint8_t __start___sancov_cntrs[] __attribute__((weak));
extern std::uint8_t __stop___sancov_cntrs[] __attribute__((weak));
}

namespace fuzz {

namespace {

std::uint8_t* shared_copy() {
    static std::uint8_t* copy = [] {
        std::size_t n = static_cast<std::size_t>(__stop___sancov_cntrs - __start___sancov_cntrs);
        void* p = ::mmap(nullptr, n ? n : 1, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
        if (p == MAP_FAILED) std::abort();
        return static_cast<std::uint8_t*>(p);
    }();
    return copy;
}

std::size_t counter_count() {
    return static_cast<std::size_t>(__stop___sancov_cntrs - __start___sancov_cntrs);
}

}  // namespace

void child_counters_out() {
    if (counter_count()) std::memcpy(shared_copy(), __start___sancov_cntrs, counter_count());
}

void counters_in() {
    std::uint8_t* copy = shared_copy();
    for (std::size_t i = 0; i < counter_count(); ++i) {
        __start___sancov_cntrs[i] = std::max(__start___sancov_cntrs[i], copy[i]);
    }
    std::memset(copy, 0, counter_count());
}

harden::outcome run_checked(harden::plan p, const std::vector<std::string>& allowed) {
    shared_copy();  // made before the child, so that both see it
    p.at_exit = child_counters_out;
    harden::outcome o = harden::run(p);
    counters_in();
    std::vector<std::string> v = harden::check_outcome(p, o);
    if (std::find(allowed.begin(), allowed.end(), o.ending) != allowed.end()) {
        v.erase(std::remove_if(v.begin(), v.end(),
                               [](const std::string& s) { return s.rfind("the run ended as", 0) == 0; }),
                v.end());
    }
    if (!v.empty()) {
        std::fprintf(stderr, "\nfuzz: the run broke a rule (%s):\n", harden::outcome_name(o).c_str());
        for (const auto& s : v) std::fprintf(stderr, "  %s\n", s.c_str());
        if (o.ending == "crash") std::fprintf(stderr, "what the child said:\n%s\n", o.out.c_str());
        std::abort();
    }
    return o;
}

}  // namespace fuzz
