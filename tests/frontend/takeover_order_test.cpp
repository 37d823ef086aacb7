// The order in which a run takes the machine over and gives it back, as
// FLX_REPORT lists the program's writes to the vector table and to the
// PIC's mask: the break handler through DOS first; then keyboard_lock,
// com_open (tick handler, then the UART's vector, then the unmask), and at
// the end com_close (the same two vectors back, the mask bit set again) and
// keyboard_unlock; every one of those with interrupts off. The vectors are
// left as they were found.
#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "hex_bytes.h"
#include "run_flx.h"

namespace {

using flxtest::flx_run;
using flxtest::run_flx;

// "vector NN SSSS:OOOO program if 0": the address a program handler got.
std::string program_address(const std::string& write) { return write.substr(10, 9); }

TEST(TakeoverOrder, RunsTakeOverAndHandBackInTheRunSequencesOrderWithInterruptsOff) {
    constexpr int bios_imr = 0xB8;  // as the emulated BIOS leaves the PIC
    const struct {
        const char* what;
        std::vector<std::string> args;
        std::map<std::string, std::string> env;
        int irq;
        int exit_code;
    } runs[] = {
        {"a whole download on COM2", {}, {}, 3, 0},
        {"COM1, where no card answers", {"/c=1"}, {}, 4, 15},
        {"IRQ 5 and a silent modem", {"/i=5"}, {{"FLX_MODEM", "silent"}}, 5, 15},
    };
    for (const auto& run : runs) {
        SCOPED_TRACE(run.what);
        flx_run r = run_flx(run.args, "y", flxtest::flx_binary(), "", run.env);
        EXPECT_EQ(r.exit_code, run.exit_code) << r.err;
        const auto& w = r.report.writes;
        ASSERT_EQ(w.size(), 9u);
        std::string v = hex_byte(8 + run.irq);
        std::string off = " program if 0";
        EXPECT_EQ(w[0], "vector 23 F000:0023 program_break_handler if 1");
        EXPECT_EQ(w[1].substr(0, 10) + w[1].substr(19), "vector 09 " + off) << "keyboard_lock";
        EXPECT_EQ(w[2].substr(0, 10) + w[2].substr(19), "vector 1C " + off) << "com_open: tick_handler";
        EXPECT_EQ(w[3].substr(0, 10) + w[3].substr(19), "vector " + v + " " + off) << "com_open: com_isr";
        EXPECT_EQ(w[4], "pic_imr " + hex_byte(bios_imr & ~(1 << run.irq)) + " if 0") << "com_open: unmask";
        EXPECT_EQ(w[5], "vector 1C F000:FF54 bios_int1c if 0") << "com_close";
        EXPECT_EQ(w[6], "vector " + v + " F000:E00" + std::to_string(run.irq) + " bios_unexpected_irq if 0");
        EXPECT_EQ(w[7], "pic_imr " + hex_byte(bios_imr) + " if 0") << "com_close: mask";
        EXPECT_EQ(w[8], "vector 09 F000:E987 bios_int09 if 0") << "keyboard_unlock";
        std::vector<std::string> handlers{program_address(w[1]), program_address(w[2]), program_address(w[3])};
        EXPECT_NE(handlers[0], handlers[1]);
        EXPECT_NE(handlers[1], handlers[2]);
        EXPECT_NE(handlers[0], handlers[2]);

        EXPECT_EQ(r.report.vectors[0x09], "F000:E987 bios_int09");
        EXPECT_EQ(r.report.vectors[0x1C], "F000:FF54 bios_int1c");
        EXPECT_EQ(r.report.vectors[8 + run.irq], "F000:E00" + std::to_string(run.irq) + " bios_unexpected_irq");
        EXPECT_EQ(r.report.number("pic_imr", 16), bios_imr);
    }
}

TEST(TakeoverOrder, ARunRefusedAtTheQuestionTakesNothingOver) {
    flx_run r = run_flx({}, "n");
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.report.writes, (std::vector<std::string>{"vector 23 F000:0023 program_break_handler if 1"}));
}

}  // namespace
