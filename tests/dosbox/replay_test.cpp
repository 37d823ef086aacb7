// FLX.EXE (with the small images) in DOSBox against the simulated modem,
// the conversation recorded by a relay between DOSBox's nullmodem and the
// modem, then played by flx_modem_tcp --replay to flx on the emulated PC
// over TCP: flx sends the recorded bytes and ends as FLX.EXE did. With
// FLX_RECORD_FIXTURES=DIR the recordings are kept there, as the fixtures of
// tests/lines/replay_test.cpp (tests/lines/recorded) were made:
//
//   FLX_RECORD_FIXTURES=$PWD/tests/lines/recorded ctest --test-dir build -R RecordedInDosBox
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "dosbox_run.h"
#include "replay_run.h"
#include "replay_cases.h"
#include "run_flx.h"

namespace {

class RecordedInDosBox : public testing::TestWithParam<flxtest::recorded_case> {};

TEST_P(RecordedInDosBox, ReplayedAgainstFlxOnTheEmulatedPcEndsWithTheSameExitCodeAndBytes) {
    const flxtest::recorded_case& c = GetParam();
    const std::string dir = flxtest::make_temp_dir();
    const std::string trace = dir + "/" + c.file;
    flxtest::dosbox_scenario s;
    s.exe = FLX_DOS_SMALL_EXE_PATH;
    s.args = flxtest::recorded_args();
    s.modem = flxtest::modem_peer{c.fault, c.settings, FLX_MODEM_TCP_SMALL_PATH, trace};
    s.time_limit_s = 120;
    flxtest::dosbox_result dos = flxtest::run_dosbox(s);
    ASSERT_TRUE(dos.finished) << dos.failure;
    EXPECT_EQ(dos.exit_code, c.exit_code) << dos.out;
    ASSERT_FALSE(flxtest::read_file(trace).empty()) << "the relay recorded nothing";

    flxtest::replay_outcome r =
        flxtest::replay_against_flx(FLX_MODEM_TCP_PATH, FLX_SMALL_PATH, trace, flxtest::recorded_args());
    EXPECT_EQ(r.flx.exit_code, dos.exit_code) << r.flx.err << r.replay_err;
    EXPECT_EQ(r.flx.out, dos.out);
    EXPECT_EQ(r.replay["replay_result"], "same") << r.replay["replay_why"];
    EXPECT_EQ(r.replay_exit, 0);
    if (const char* keep = std::getenv("FLX_RECORD_FIXTURES")) {
        std::filesystem::copy_file(trace, std::string(keep) + "/" + c.file,
                                   std::filesystem::copy_options::overwrite_existing);
    }
}

INSTANTIATE_TEST_SUITE_P(DosBox, RecordedInDosBox, testing::ValuesIn(flxtest::recorded_cases),
                         [](const testing::TestParamInfo<flxtest::recorded_case>& i) {
                             return std::string(i.param.name);
                         });

}  // namespace
