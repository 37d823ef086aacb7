// Whole runs of the flx program, each from program start, with keys from
// standard input. Standard output is compared byte for byte as DOS wrote it.
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "frontend/credits.h"
#include "run_flx.h"
#include "texts.h"

namespace {

using flxtest::flx_run;
using flxtest::run_flx;

using flxtest::dos_text;

const std::string banner = dos_text(std::string("\nNorvak Modem Software Downloader\n") + rights_line +
                                    "\n\nValidation sequence started...\n");
const std::string passed = dos_text("Validation sequence passed!\n");
const std::string prompt = "DOWNLOAD USING THESE SETTINGS? (Y/N) : ";
const std::string default_settings = dos_text(
    "\n\nCurrent Settings :\n\n"
    "  COM Port   : 2\n"
    "  IRQ Number : 3\n"
    "  Base Addr  : 0x2F8\n"
    "  Bit Rate   : 57600 bps\n\n");
const std::string usage = dos_text(flxtest::usage_text);
const std::string ok = dos_text(" OK\n");
const std::string looking = dos_text("  Looking for modem...\n");
const std::string handshake_failed = dos_text("  ERROR(15) Handshake failed\n");
// The download phase against a modem that never answers.
const std::map<std::string, std::string> silent_modem{{"FLX_MODEM", "silent"}};

TEST(Run, AnswerNoShowsSettingsThenRefusalAndUsage) {
    flx_run r = run_flx({}, "n");
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.out, banner + passed + default_settings + prompt + "\r\n" +
                         dos_text("Download Aborted by User\n") + usage);
    // The echo goes straight to the screen, not to standard output.
    EXPECT_EQ(r.report.text(0, 0, 1), "N");
    EXPECT_EQ(r.report.number("break_check"), 1);
}

TEST(Run, SettingsBlockShowsCustomPortAndNarrowAddresses) {
    struct { const char* arg; const char* lines; } cases[] = {
        {"/a=1000", "  COM Port   : CUSTOM\n  IRQ Number : 3\n  Base Addr  : 0x1000\n  Bit Rate   : 57600 bps\n"},
        {"/a=100", "  COM Port   : CUSTOM\n  IRQ Number : 3\n  Base Addr  : 0x100\n  Bit Rate   : 57600 bps\n"},
        {"/b=115200", "  COM Port   : 2\n  IRQ Number : 3\n  Base Addr  : 0x2F8\n  Bit Rate   : 115200 bps\n"},
        {"/b=9600", "  COM Port   : 2\n  IRQ Number : 3\n  Base Addr  : 0x2F8\n  Bit Rate   : 9600 bps\n"},
    };
    for (const auto& c : cases) {
        flx_run r = run_flx({c.arg}, "n");
        EXPECT_NE(r.out.find(dos_text(std::string("\n\nCurrent Settings :\n\n") + c.lines + "\n") + prompt),
                  std::string::npos)
            << c.arg << "\n" << r.out;
    }
}

TEST(Run, YesInEitherCaseGoesAheadAndOtherKeysAreIgnored) {
    // Enter, Escape, Ctrl-C, an extended key (Shift-F6: 0 then the scan code
    // of Y) and other letters neither answer nor echo.
    for (const char* keys : {"Y", "y", "\r\x1b\x03q\0\x59y"}) {
        std::string input(keys, keys[0] == '\r' ? 7 : 1);
        flx_run r = run_flx({}, input, flxtest::flx_binary(), "", silent_modem);
        // No modem answers on the emulated line: the handshake fails.
        EXPECT_EQ(r.exit_code, 15) << r.err;
        EXPECT_EQ(r.out, banner + passed + default_settings + prompt + "\r\n" + looking + "\r\n" +
                             handshake_failed);
        EXPECT_EQ(r.report.text(0, 0, 2), "Y ");
    }
}

TEST(Run, DownloadPhaseGivesTheMachineBack) {
    flx_run before = run_flx({"/?"});
    flx_run r = run_flx({"/p"}, "", flxtest::flx_binary(), "", silent_modem);
    ASSERT_EQ(r.exit_code, 15);
    for (int v : {0x08, 0x09, 0x0B, 0x1C}) EXPECT_EQ(r.report.vectors[v], before.report.vectors[v]) << v;
    EXPECT_EQ(r.report.fields["pic_imr"], "B8");  // IRQ 3 masked again
    EXPECT_EQ(r.report.number("break_check"), 1);
    EXPECT_EQ(r.report.fields["cursor_shape"], "06 07");
    EXPECT_TRUE(r.report.faults.empty());
}

TEST(Run, OutputOfEachModeFollowsVerboseAndConfirmSwitches) {
    struct { std::vector<std::string> args; std::string out; int exit; } cases[] = {
        // Quiet: no banner, no validation lines, no question, no closing line.
        {{"/q"}, looking + handshake_failed, 15},
        {{"/Quiet"}, looking + handshake_failed, 15},
        // /p: banner and validation lines, no question.
        {{"/p"}, banner + passed + looking + "\r\n" + handshake_failed, 15},
        {{"/q", "/p"}, looking + handshake_failed, 15},
    };
    for (const auto& c : cases) {
        flx_run r = run_flx(c.args, "", flxtest::flx_binary(), "", silent_modem);
        EXPECT_EQ(r.exit_code, c.exit) << c.args[0];
        EXPECT_EQ(r.out, c.out) << c.args[0];
    }
}

TEST(Run, ArgumentStopsArePrintedTwiceAndSkipTheBanner) {
    struct { std::vector<std::string> args; std::string message; int exit; } cases[] = {
        {{"/c=9"}, "  ERROR(09) Unsupported COM port\n", 9},
        {{"/x", "/q"}, "  ERROR(04) Unknown parameter in command line\n", 4},
        {{"/q", "/b9600"}, "  ERROR(08) Syntax error in /B\n", 8},
        {{"/a=0x3E8"}, "  ERROR(05) Non Hexidecimal number\n", 5},
        {{"/i=6", "/c=1"}, "  ERROR(11) Unsupported IRQ number\n", 11},
    };
    for (const auto& c : cases) {
        flx_run r = run_flx(c.args);
        EXPECT_EQ(r.exit_code, c.exit);
        EXPECT_EQ(r.out, dos_text(c.message) + dos_text(c.message)) << c.args[0];
        EXPECT_EQ(r.report.number("break_check"), 1);
    }
}

TEST(Run, BaseAddressOnTheSystemBoardOrPastTheTopIsRefused) {
    // The UART's seven ports would land on the PIC, the DMA controller, the
    // timer or the keyboard controller below 0x100, and wrap to port 0 above
    // 0xFFF9: refused as an argument error, before anything is touched. The
    // last option names the port. A time limit ends a run that hangs.
    const std::string refused = dos_text("  ERROR(33) Unsupported port base address\n");
    struct { std::vector<std::string> args; bool refuse; } cases[] = {
        {{"/a=1E", "/q"}, true},          // line control on the PIC's mask
        {{"/a=1F", "/q"}, true},
        {{"/a=20", "/q"}, true},
        {{"/a=0", "/q"}, true},
        {{"/a=FF", "/q"}, true},
        {{"/q", "/c=1", "/a=40"}, true},
        {{"/a=FFFA", "/q"}, true},        // base+6 wraps to port 0
        {{"/a=123456789", "/q"}, true},   // taken as 0xFFFF
        {{"/a=1E", "/c=2", "/q"}, false},  // the last option wins
        {{"/a=100", "/q"}, false},
        {{"/a=FFF9", "/q"}, false},
        {{"/a=", "/q"}, false},            // the base stays 0x2F8
    };
    const flx_run before = run_flx({"/?"});
    std::map<std::string, std::string> env = silent_modem;
    env["FLX_TIME_LIMIT"] = "60";
    for (const auto& c : cases) {
        std::string name;
        for (const auto& a : c.args) name += a + " ";
        SCOPED_TRACE(name);
        flx_run r = run_flx(c.args, "", flxtest::flx_binary(), "", env);
        EXPECT_EQ(r.report.fields["ending"], "program");
        EXPECT_EQ(r.report.fields["pic_imr"], before.report.fields.at("pic_imr"));
        if (c.refuse) {
            EXPECT_EQ(r.exit_code, 33);
            EXPECT_EQ(r.out, refused + refused);
            for (const std::string& w : r.report.writes) {
                EXPECT_EQ(w.rfind("vector 23 ", 0), 0u) << "only the break handler is installed: " << w;
            }
        } else {
            EXPECT_EQ(r.exit_code, 15);
            EXPECT_EQ(r.out, looking + handshake_failed);
        }
        EXPECT_EQ(r.report.number("break_check"), 1);
    }
}

TEST(Run, UsageSwitchPrintsUsageThenOkTwice) {
    for (auto args : {std::vector<std::string>{"/?"}, {"/q", "/?"}, {"/?", "/c=9"}}) {
        flx_run r = run_flx(args);
        EXPECT_EQ(r.exit_code, 3);
        EXPECT_EQ(r.out, usage + ok + ok);
    }
}

TEST(Run, CreditsSwitchShowsTheScreenThenStopsQuietly) {
    flx_run r = run_flx({"/nvk", "/c=9"}, "x");
    EXPECT_EQ(r.exit_code, 3);
    EXPECT_EQ(r.out, ok + ok);
    // The start-up mode is set again and the screen is left clear.
    EXPECT_EQ(r.report.number("mode_sets"), 1);
    EXPECT_EQ(r.report.fields["video_mode"], "03");
    for (int row = 0; row < 25; ++row) EXPECT_EQ(r.report.text(row, 0, 80), std::string(80, ' '));
}

TEST(Run, CorruptImageStopsAtOnceWithBreakCheckingLeftOff) {
    const std::string corrupt = dos_text("  ERROR(30) Modem code is corrupted\nProgram terminated\n");
    flx_run r = run_flx({}, "y", flxtest::flx_corrupt_binary());
    EXPECT_EQ(r.exit_code, 30);
    EXPECT_EQ(r.out, banner + corrupt);
    EXPECT_EQ(r.report.number("break_check"), 0);

    // After an argument error: that message, then the corrupt-image one.
    r = run_flx({"/c=9"}, "", flxtest::flx_corrupt_binary());
    EXPECT_EQ(r.exit_code, 30);
    EXPECT_EQ(r.out, dos_text("  ERROR(09) Unsupported COM port\n") + corrupt);
    EXPECT_EQ(r.report.number("break_check"), 0);
}

TEST(Run, KeyAwaitedAfterInputEndedEndsTheRunWithAMessage) {
    for (auto args : {std::vector<std::string>{}, {"/nvk"}}) {
        flx_run r = run_flx(args, "");
        EXPECT_EQ(r.exit_code, 255);
        EXPECT_NE(r.err.find("standard input has ended"), std::string::npos) << r.err;
    }
}

}  // namespace
