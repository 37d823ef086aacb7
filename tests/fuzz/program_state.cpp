#include "program_state.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

// Bounds of the two sections, from the linker script.
extern "C" {
extern std::uint8_t program_data_begin[], program_data_end[];
extern std::uint8_t program_bss_begin[], program_bss_end[];
}

namespace fuzz {

namespace {

struct part {
    std::uint8_t* begin;
    std::uint8_t* end;
    std::size_t words() const { return static_cast<std::size_t>(end - begin) / sizeof(std::uint64_t); }
    std::uint64_t* at() const { return reinterpret_cast<std::uint64_t*>(begin); }
};
const part parts[] = {{program_data_begin, program_data_end}, {program_bss_begin, program_bss_end}};

std::vector<std::uint64_t>& initial() {
    static std::vector<std::uint64_t> bytes;
    return bytes;
}

// The section holds AddressSanitizer's red zones between the globals: the
// copy goes word by word past the checks (the section is 64-byte aligned
// and a multiple of 64 long).
__attribute__((no_sanitize("address"))) void copy_words(volatile std::uint64_t* to,
                                                        const volatile std::uint64_t* from, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) to[i] = from[i];
}

}  // namespace

std::size_t program_state_size() {
    std::size_t n = 0;
    for (const part& p : parts) n += static_cast<std::size_t>(p.end - p.begin);
    return n;
}

void save_program_state() {
    for (const part& p : parts) {
        if (p.end <= p.begin || (p.end - p.begin) % 64 != 0) {
            std::fprintf(stderr, "fuzz: the program's static data was not gathered (program_state.ld)\n");
            std::abort();
        }
    }
    initial().resize(program_state_size() / sizeof(std::uint64_t));
    std::uint64_t* to = initial().data();
    for (const part& p : parts) {
        copy_words(to, p.at(), p.words());
        to += p.words();
    }
}

void restore_program_state() {
    if (initial().empty()) std::abort();
    const std::uint64_t* from = initial().data();
    for (const part& p : parts) {
        copy_words(p.at(), from, p.words());
        from += p.words();
    }
}

}  // namespace fuzz
