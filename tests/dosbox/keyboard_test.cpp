// Keys typed on DOSBox's own keyboard (IRQ 1, through the int 09h vector),
// on an Xvfb display. While FLX has the keyboard locked for a download,
// letters, Ctrl-C, Ctrl-Break and Ctrl-Alt-Del change nothing and are not
// read afterwards, and a Shift that was held at the lock and let go during
// it is not left held. The
// control run shows that the same keys, typed while nothing locks the
// keyboard, do reach the BIOS key buffer and its flags.
#include <gtest/gtest.h>

#include <string>

#include "dosbox_run.h"
#include "run_flx.h"

namespace {

using flxtest::typing;

constexpr int shift_held = 0x03;  // 40:17 bits 0 and 1: right and left Shift

TEST(DosBoxKeyboard, KeysTypedWhileNothingLocksTheKeyboardReachTheBios) {
    flxtest::dosbox_scenario s;
    s.program = "WAIT.COM";
    s.typed = {{1.0, {"type", "ab"}}, {1.5, {"keydown", "shift"}}};
    flxtest::dosbox_result r = flxtest::run_dosbox(s);
    ASSERT_TRUE(r.finished) << r.failure;
    ASSERT_TRUE(r.screen.has_value()) << r.log;
    EXPECT_NE(r.screen->key_head, r.screen->key_tail) << "keys wait in the BIOS buffer";
    EXPECT_NE(r.screen->kb_flags & shift_held, 0) << "Shift is held; 40:17 is " << r.screen->kb_flags;
}

TEST(DosBoxKeyboard, KeysTypedDuringTheDownloadChangeNothingAndAreNotReadAfterwards) {
    // Shift-Y answers the question: Shift goes down before the lock and up
    // during it. Then letters, Ctrl-C and Ctrl-Break while the images
    // stream into the modem (about 5 s to 40 s after the start at 115200).
    flxtest::dosbox_scenario s;
    s.args = {"/b=115200"};
    s.modem = flxtest::modem_peer{};
    s.time_limit_s = 240;
    s.typed = {{2.5, {"keydown", "shift"}},  {2.8, {"key", "y"}},
               {8.0, {"type", "abc"}},       {10.0, {"key", "ctrl+c"}},
               {12.0, {"key", "ctrl+Pause"}}, {14.0, {"keyup", "shift"}},
               {16.0, {"type", "q"}},        {18.0, {"key", "ctrl+alt+Delete"}}};
    flxtest::dosbox_result r = flxtest::run_dosbox(s);
    ASSERT_TRUE(r.finished) << r.failure;

    flxtest::flx_run host = flxtest::run_flx({"/b=115200"}, "Y");
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.exit_code, host.exit_code);
    EXPECT_EQ(r.out, host.out) << "the keys changed nothing";
    ASSERT_FALSE(r.modem_report.empty()) << r.log;
    EXPECT_EQ(r.modem_report["modem_flash"], "equal");
    ASSERT_TRUE(r.screen.has_value()) << r.log;
    EXPECT_EQ(r.screen->chars[0], host.report.chars[0]) << "the Y echoed, nothing else";
    EXPECT_EQ(r.screen->key_head, r.screen->key_tail) << "no key typed during the lock is left to read";
    EXPECT_EQ(r.screen->kb_flags & shift_held, 0) << "Shift is not left held";
    flxtest::expect_machine_handed_back(r, true);
    std::printf("[ figure ] keyboard lock run: %.1f s\n", r.seconds);
}

}  // namespace
