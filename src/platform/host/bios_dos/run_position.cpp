/*
 * Composes the one-line position of a run in the caller's buffer. run_position feeds literals,
 * numbers and a symbol name in turn through text_out, which moves its write place along and drops
 * whatever no longer fits.
 */
#include "bios_dos/run_position.h"

#include <dlfcn.h>

#include <cstdint>

#include "pc/machine.h"

namespace host {

namespace {

// Appends to a fixed buffer; never writes past it.
struct text_out {
    char* at;
    char* end;  // the place of the final NUL

    void put(const char* s) {
        while (*s && at < end) *at++ = *s++;
    }
    // Digits come out lowest first and are then copied backwards. The 24 places hold the 20
    // decimal digits of the largest 64-bit number.
    void put_number(std::uint64_t n, int min_digits = 1, int base = 10) {
        char digits[24];
        int k = 0;
        do {
            int d = static_cast<int>(n % static_cast<unsigned>(base));
            digits[k++] = static_cast<char>(d < 10 ? '0' + d : 'a' + d - 10);
            n /= static_cast<unsigned>(base);
        } while (n != 0 || k < min_digits);
        while (k > 0 && at < end) *at++ = digits[--k];
    }
};

}  // namespace

char* run_position(const machine& m, char* out, std::size_t size) {
    if (size == 0) return out;
    // The last byte is kept back for the NUL, so text cut short is still terminated.
    text_out t{out, out + size - 1};
    std::uint64_t now = static_cast<std::uint64_t>(m.clock.now());
    t.put("virtual time ");
    t.put_number(now / 1'000'000'000);
    t.put(".");
    // Padded to nine digits: 2050000000 ns must read 2.050000000, not 2.50000000.
    t.put_number(now % 1'000'000'000, 9);
    t.put(" s, platform call ");
    t.put_number(m.call_count());
    t.put(" from ");
    const void* site = m.last_call_site();
    Dl_info info{};
    if (site == nullptr) {
        t.put("nowhere yet");
    } else if (::dladdr(site, &info) != 0 && info.dli_sname != nullptr) {
        t.put(info.dli_sname);
    } else {
        t.put("0x");
        t.put_number(reinterpret_cast<std::uintptr_t>(site), 1, 16);
    }
    *t.at = '\0';
    return out;
}

}  // namespace host
