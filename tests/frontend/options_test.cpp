// The argument pass: each argument in turn into the settings record.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fresh_process.h"
#include "frontend/options.h"
#include "frontend/settings.h"
#include "pc/machine.h"

namespace {

struct option_case {
    std::vector<const char*> args;
    int16_t status;  // of the last argument parsed
    uint8_t com_port;
    uint8_t irq;
    uint16_t base_addr;
    int16_t rate_hundreds = 576;
    uint8_t divisor = 2;
};

// Runs the arguments as the argument loop does: stop at the first status
// other than 2.
int16_t parse_all(const std::vector<const char*>& args) {
    int16_t s = 2;
    for (const char* a : args) {
        s = parse_option(a);
        if (s != 2) break;
    }
    return s;
}

const option_case cases[] = {
    {{}, 2, 2, 3, 0x2F8},
    // no leading slash, lone slash, unknown letters
    {{"c=1"}, 4, 2, 3, 0x2F8},
    {{"-c=1"}, 4, 2, 3, 0x2F8},
    {{"/"}, 4, 2, 3, 0x2F8},
    {{"/x"}, 4, 2, 3, 0x2F8},
    // /c
    {{"/c=1"}, 2, 1, 4, 0x3F8},
    {{"/C=1"}, 2, 1, 4, 0x3F8},
    {{"/c=3"}, 2, 3, 4, 0x3E8},
    {{"/c=4"}, 2, 4, 3, 0x2E8},
    {{"/c=12"}, 2, 1, 4, 0x3F8},
    {{"/c1"}, 10, 2, 3, 0x2F8},
    {{"/c="}, 9, 2, 3, 0x2F8},
    {{"/c=5"}, 9, 2, 3, 0x2F8},
    {{"/c=0"}, 9, 2, 3, 0x2F8},
    // /i marks the port custom before looking at anything
    {{"/i=7"}, 2, 5, 7, 0x2F8},
    {{"/I=2"}, 2, 5, 2, 0x2F8},
    {{"/i=6"}, 11, 5, 3, 0x2F8},
    {{"/i="}, 11, 5, 3, 0x2F8},
    {{"/i"}, 12, 5, 3, 0x2F8},
    {{"/i=57"}, 2, 5, 5, 0x2F8},
    // /a: hexadecimal in either case, no range check, custom port, IRQ kept
    {{"/a=3e8"}, 2, 5, 3, 0x3E8},
    {{"/A=3E8"}, 2, 5, 3, 0x3E8},
    {{"/a=0"}, 2, 5, 3, 0x0000},
    {{"/a=12345"}, 2, 5, 3, 0x2345},
    {{"/a=FFFFFFFF"}, 2, 5, 3, 0xFFFF},
    {{"/a=100000000"}, 2, 5, 3, 0xFFFF},
    {{"/a=123456789"}, 2, 5, 3, 0xFFFF},
    {{"/a="}, 2, 5, 3, 0x2F8},
    {{"/a"}, 6, 2, 3, 0x2F8},
    {{"/a3E8"}, 6, 2, 3, 0x2F8},
    {{"/a=0x3E8"}, 5, 5, 3, 0x0000},
    {{"/a=3G8"}, 5, 5, 3, 0x0003},
    {{"/a=3E8\xC1"}, 5, 5, 3, 0x03E8},
    // /b: the first two characters select the rate
    {{"/b=9600"}, 2, 2, 3, 0x2F8, 96, 12},
    {{"/b=96xyz"}, 2, 2, 3, 0x2F8, 96, 12},
    {{"/b=19200"}, 2, 2, 3, 0x2F8, 192, 6},
    {{"/b=38400"}, 2, 2, 3, 0x2F8, 384, 3},
    {{"/B=57600"}, 2, 2, 3, 0x2F8, 576, 2},
    {{"/b=115200"}, 2, 2, 3, 0x2F8, 1152, 1},
    {{"/b=11"}, 2, 2, 3, 0x2F8, 1152, 1},
    {{"/b=2400"}, 7, 2, 3, 0x2F8},
    {{"/b=300"}, 7, 2, 3, 0x2F8},
    {{"/b=1"}, 7, 2, 3, 0x2F8},
    {{"/b="}, 7, 2, 3, 0x2F8},
    {{"/b9600"}, 8, 2, 3, 0x2F8},
    // the last option wins field by field
    {{"/i=7", "/c=1"}, 2, 1, 4, 0x3F8},
    {{"/c=1", "/i=7"}, 2, 5, 7, 0x3F8},
    {{"/a=3E8", "/c=2"}, 2, 2, 3, 0x2F8},
    {{"/c=2", "/a=3E8"}, 2, 5, 3, 0x3E8},
    {{"/c=3", "/i=2"}, 2, 5, 2, 0x3E8},
    {{"/b=9600", "/c=1"}, 2, 1, 4, 0x3F8, 96, 12},
    // the loop stops at the first error: later arguments are never parsed
    {{"/c=9", "/c=1"}, 9, 2, 3, 0x2F8},
    {{"/c=1", "/x", "/b=9600"}, 4, 1, 4, 0x3F8},
    {{"/?", "/c=1"}, 3, 2, 3, 0x2F8},
    {{"/n", "/c=1"}, 3, 2, 3, 0x2F8},
    {{"/nv"}, 3, 2, 3, 0x2F8},
    {{"/nope"}, 3, 2, 3, 0x2F8},
};

TEST(Options, ArgumentPassSetsFieldsAndStopsAtTheFirstError) {
    for (const auto& c : cases) {
        std::string name;
        for (const char* a : c.args) name += std::string(a) + " ";
        SCOPED_TRACE(name);
        FLX_FRESH({
            EXPECT_EQ(parse_all(c.args), c.status);
            EXPECT_EQ(settings.com_port, c.com_port);
            EXPECT_EQ(settings.irq, c.irq);
            EXPECT_EQ(settings.base_addr, c.base_addr);
            EXPECT_EQ(settings.rate_hundreds, c.rate_hundreds);
            EXPECT_EQ(settings.divisor, c.divisor);
        });
    }
}

TEST(Options, QuietAndConfirmSwitchesLookOnlyAtTheirLetter) {
    FLX_FRESH({
        EXPECT_EQ(settings.verbose, 1);
        EXPECT_EQ(settings.skip_confirm, 0);
        EXPECT_EQ(parse_option("/quiet"), 2);
        EXPECT_EQ(settings.verbose, 0);
        EXPECT_EQ(parse_option("/Pxyz"), 2);
        EXPECT_EQ(settings.skip_confirm, 1);
    });
}

TEST(Options, UsageAndShortCreditSwitchesStopQuietly) {
    FLX_FRESH({
        EXPECT_EQ(parse_option("/?"), 3);
        std::string out = host::machine::get().dos.stdout_bytes();
        EXPECT_EQ(out.rfind("Usage :\r\n", 0), 0u);
        // Switches that only begin like the credits switch show nothing.
        for (const char* a : {"/n", "/nv", "/NOPE", "/nvx"}) EXPECT_EQ(parse_option(a), 3) << a;
        EXPECT_EQ(host::machine::get().dos.stdout_bytes(), out);
        EXPECT_EQ(host::machine::get().screen.mode_sets(), 0);
    });
}

}  // namespace
