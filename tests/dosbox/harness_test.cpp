// The harness itself: a run that DOSBox cannot finish is a failure that
// carries DOSBox's own words, never a pass.
#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "dosbox_run.h"
#include "run_flx.h"

namespace {

TEST(DosBoxHarness, ARunPastItsTimeLimitFailsWithDosBoxsOutput) {
    flxtest::dosbox_scenario s;
    s.args = {"/p"};  // no modem: about 10 s of handshake window
    s.time_limit_s = 3;
    flxtest::dosbox_result r = flxtest::run_dosbox(s);
    EXPECT_FALSE(r.finished);
    EXPECT_NE(r.failure.find("did not finish within 3 s"), std::string::npos) << r.failure;
    EXPECT_NE(r.failure.find("DOSBox version"), std::string::npos) << "DOSBox's own words: " << r.failure;
}

TEST(DosBoxHarness, AnEmulatorErrorFailsWithDosBoxsOwnWords) {
    // A program that asks DOS for function 33h subfunction 07h, which ends
    // this DOSBox at once (and with exit status 0): mov ax,3307h; int 21h;
    // then return to DOS.
    const std::string dir = flxtest::make_temp_dir();
    const std::string exe = dir + "/STOPS.COM";
    std::ofstream(exe, std::ios::binary) << std::string("\xB8\x07\x33\xCD\x21\xC3", 6);
    flxtest::dosbox_scenario s;
    s.exe = exe;
    s.time_limit_s = 30;
    flxtest::dosbox_result r = flxtest::run_dosbox(s);
    EXPECT_FALSE(r.finished);
    EXPECT_NE(r.failure.find("Exit to error: DOS:Illegal 0x33 Call"), std::string::npos) << r.failure;
}

}  // namespace
