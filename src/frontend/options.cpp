/*
 * Reads one command-line argument at a time, stores its effect in the shared settings record and
 * returns a status code for the caller to report. parse_option picks the handler by the option
 * letter; the parsers that take a value check for the '=' themselves. Options act in the order
 * given, so a later one overrides what an earlier one stored. check_base_addr belongs after the
 * last argument, when the address is final.
 */
#include "frontend/options.h"

#include "frontend/credits.h"
#include "frontend/letters.h"
#include "frontend/messages.h"
#include "frontend/settings.h"
#include "frontend/status.h"

// Two digits tell the five rates apart and the rest of the value is not compared: 96 and 9600 both
// pick the first row. In each row rate_hundreds * divisor is 1152, as in 96 * 12.
const rate_prefix rate_prefixes[5] = {
    {{'9', '6'}, 96, 12},
    {{'1', '9'}, 192, 6},
    {{'3', '8'}, 384, 3},
    {{'5', '7'}, 576, 2},
    {{'1', '1'}, 1152, 1},
};

namespace {

struct standard_port {
    uint8_t irq;
    uint16_t base_addr;
};

// COM1 to COM4.
const standard_port standard_ports[4] = {
    {4, 0x3F8},
    {3, 0x2F8},
    {4, 0x3E8},
    {3, 0x2E8},
};

// The value of a hexadecimal digit, or -1. Characters of 128 and above
// (negative as char) are never digits.
int16_t hex_digit(char c) {
    if (c >= '0' && c <= '9') return static_cast<int16_t>(c - '0');
    if (c >= 'A' && c <= 'F') return static_cast<int16_t>(c - 'A' + 10);
    if (c >= 'a' && c <= 'f') return static_cast<int16_t>(c - 'a' + 10);
    return -1;
}

}  // namespace

int16_t parse_option(const char* argument) {
    if (argument[0] != '/') return status_unknown_option;
    const char* option = argument + 1;
    switch (upper_case(option[0])) {
    case '?':
        return show_usage();
    case 'A':
        return parse_addr(option);
    case 'B':
        return parse_rate(option);
    case 'C':
        return parse_com(option);
    case 'I':
        return parse_irq(option);
    case 'N':
        return show_credits(option);
    case 'P':
        settings.skip_confirm = 1;
        return status_go_on;
    case 'Q':
        settings.verbose = 0;
        return status_go_on;
    default:
        return status_unknown_option;
    }
}

int16_t parse_addr(const char* option) {
    if (option[1] != '=') return status_syntax_a;
    const char* value = option + 2;

    int16_t result = status_go_on;
    for (uint16_t i = 0; value[i] != '\0'; ++i) {
        if (hex_digit(value[i]) < 0) {
            result = status_not_hex;
            break;
        }
    }

    // The value as an unsigned hexadecimal number in 32 bits, taken up to
    // its first non-digit; one that needs more than 32 bits gives 0xFFFF.
    if (value[0] != '\0') {
        uint32_t number = 0;
        bool too_big = false;
        for (uint16_t i = 0; hex_digit(value[i]) >= 0; ++i) {
            // Tested before the shift: above 0x0FFFFFFF the top four bits are in use and would be
            // shifted out.
            if (number > 0x0FFFFFFFu) too_big = true;
            number = (number << 4) | static_cast<uint32_t>(hex_digit(value[i]));
        }
        // 0xFFFF is above the highest base that check_base_addr accepts, so an oversized number is
        // refused there.
        settings.base_addr = too_big ? 0xFFFF : static_cast<uint16_t>(number & 0xFFFF);
    }
    settings.com_port = custom_port;
    return result;
}

int16_t check_base_addr() {
    constexpr uint16_t lowest_card_port = 0x100;
    // 0xFFF9 passes, since adding 6 gives 0xFFFF; 0xFFFA would wrap to 0.
    constexpr uint16_t highest_base = 0xFFFF - 6;  // base+6 still below the top
    if (settings.base_addr < lowest_card_port || settings.base_addr > highest_base) return status_bad_base;
    return status_go_on;
}

int16_t parse_rate(const char* option) {
    if (option[1] != '=') return status_syntax_b;
    const char* value = option + 2;
    if (value[0] == '\0' || value[1] == '\0') return status_bad_rate;
    for (const rate_prefix& r : rate_prefixes) {
        if (r.key[0] == value[0] && r.key[1] == value[1]) {
            settings.rate_hundreds = r.rate_hundreds;
            settings.divisor = r.divisor;
            return status_go_on;
        }
    }
    return status_bad_rate;
}

int16_t parse_com(const char* option) {
    if (option[1] != '=') return status_syntax_c;
    char n = option[2];
    if (n < '1' || n > '4') return status_bad_com;
    // '3' gives index 2: IRQ 4 and base 0x3E8.
    const standard_port& p = standard_ports[n - '1'];
    settings.com_port = static_cast<uint8_t>(n - '0');
    settings.irq = p.irq;
    settings.base_addr = p.base_addr;
    return status_go_on;
}

int16_t parse_irq(const char* option) {
    // The base address stays, so /c=3 /i=2 ends with 0x3E8 and IRQ 2; in the other order /c stores
    // both and the IRQ ends as 4.
    settings.com_port = custom_port;
    if (option[1] != '=') return status_syntax_i;
    char n = option[2];
    if (n != '2' && n != '3' && n != '4' && n != '5' && n != '7') return status_bad_irq;
    settings.irq = static_cast<uint8_t>(n - '0');
    return status_go_on;
}
