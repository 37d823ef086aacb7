// Recorded conversations as the modem (flx_modem_tcp --replay): the
// recordings of FLX.EXE in DOSBox kept in tests/lines/recorded played to
// flx on the emulated PC over TCP, one with a PC byte changed, one cut
// where the modem's side ended the line; a trace of flx itself played on a
// pseudo-terminal, where the line carries the rate changes.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include "replay_cases.h"
#include "replay_run.h"
#include "run_flx.h"

namespace {

std::string recorded(const std::string& file) { return std::string(FLX_SOURCE_DIR) + "/tests/lines/recorded/" + file; }

flxtest::replay_outcome replay(const std::string& trace, bool pty = false) {
    return flxtest::replay_against_flx(FLX_MODEM_TCP_PATH, FLX_SMALL_PATH, trace, flxtest::recorded_args(), pty);
}

std::string written(const std::string& text) {
    const std::string path = flxtest::make_temp_dir() + "/changed.trace";
    std::ofstream(path, std::ios::binary) << text;
    return path;
}

class Recorded : public testing::TestWithParam<flxtest::recorded_case> {};

TEST_P(Recorded, PlayedToFlxEndsWithTheExitCodeOfFlxExeInDosBox) {
    const flxtest::recorded_case& c = GetParam();
    flxtest::replay_outcome r = replay(recorded(c.file));
    EXPECT_EQ(r.flx.exit_code, c.exit_code) << r.flx.err << r.replay_err;
    EXPECT_EQ(r.replay["replay_result"], "same") << r.replay["replay_why"];
    EXPECT_EQ(r.replay_exit, 0);
}

INSTANTIATE_TEST_SUITE_P(Lines, Recorded, testing::ValuesIn(flxtest::recorded_cases),
                         [](const testing::TestParamInfo<flxtest::recorded_case>& i) {
                             return std::string(i.param.name);
                         });

// One of the PC's bytes of the good recording changed: the replay stops at
// it and names it, and flx, its line gone, does not succeed.
struct changed_case {
    const char* name;
    int index;  // of the PC's bytes, from 0
};

void PrintTo(const changed_case& c, std::ostream* os) { *os << c.name; }

class ChangedByte : public testing::TestWithParam<changed_case> {};

TEST_P(ChangedByte, TheReplayFailsAtThatByteNamingWhatItExpectedAndGot) {
    const changed_case& c = GetParam();
    std::istringstream lines(flxtest::read_file(recorded("good.trace")));
    std::string line, text, original, changed;
    int outs = 0;
    while (std::getline(lines, line)) {
        std::size_t at = line.find("  out  ");
        if (line[0] != '#' && at != std::string::npos && outs++ == c.index) {
            original = line.substr(line.size() - 2);
            char v[4];
            std::snprintf(v, sizeof v, "%02X", (std::stoi(original, nullptr, 16) ^ 0x01) & 0xFF);
            changed = v;
            line = line.substr(0, line.size() - 2) + changed;
        }
        text += line + "\n";
    }
    ASSERT_FALSE(changed.empty());
    flxtest::replay_outcome r = replay(written(text));
    EXPECT_EQ(r.replay["replay_result"], "differs");
    EXPECT_EQ(r.replay["replay_why"], "the PC's byte " + std::to_string(c.index) +
                                          " differs from the recording: expected " + changed + ", got " + original);
    EXPECT_EQ(r.replay_exit, 1);
    EXPECT_NE(r.flx.exit_code, 0);
    EXPECT_NE(r.replay_err.find("the PC's byte " + std::to_string(c.index) + " differs"), std::string::npos)
        << r.replay_err;
}

const changed_case changed_cases[] = {
    {"first_probe_byte", 0},
    {"sync_byte", 10},
    {"loader_stage_key", 12},
    {"loader_image", 60},
    {"code_image", 300},
    {"last_byte", 450},
};

INSTANTIATE_TEST_SUITE_P(Lines, ChangedByte, testing::ValuesIn(changed_cases),
                         [](const testing::TestParamInfo<changed_case>& i) { return std::string(i.param.name); });

// The good recording cut short, or with a PC byte more at its end: the
// replay names where the PC went on or stopped.
TEST(Replay, NamesAPcThatSendsMoreOrLessThanTheRecording) {
    std::istringstream lines(flxtest::read_file(recorded("good.trace")));
    std::string line, last_line, cut, longer, byte_200;
    int outs = 0;
    bool cutting = true;
    while (std::getline(lines, line)) {
        bool out = line[0] != '#' && line.find("  out  ") != std::string::npos;
        if (out && outs++ == 200) {
            cutting = false;
            byte_200 = line.substr(line.size() - 2);
        }
        if (cutting) cut += line + "\n";
        longer += line + "\n";
        last_line = line;
    }
    // A PC byte 5A after the last line, at its time.
    longer += last_line.substr(0, 26) + "  COM2  out        0  5A\n";
    const std::string last = "5A";

    flxtest::replay_outcome more = replay(written(cut));
    EXPECT_EQ(more.replay["replay_result"], "longer");
    EXPECT_EQ(more.replay["replay_why"],
              "the PC's byte 200 differs from the recording: expected the end, got " + byte_200);
    EXPECT_NE(more.flx.exit_code, 0);

    flxtest::replay_outcome fewer = replay(written(longer));
    EXPECT_EQ(fewer.replay["replay_result"], "ended-early");
    EXPECT_EQ(fewer.replay["replay_why"],
              "the PC ended the line after " + std::to_string(outs) + " of its bytes; the recording's next is " + last);
    EXPECT_EQ(fewer.flx.exit_code, 0) << "flx sent all it had to";
    EXPECT_EQ(fewer.replay_exit, 1);
}

// The good recording cut after the loader's verdict, where the modem's
// side then ended the line: the replay ends it there, and flx ends as with
// a modem that never comes back after the loader.
TEST(Replay, EndsTheLineWhereTheRecordingHasItLost) {
    std::istringstream lines(flxtest::read_file(recorded("good.trace")));
    std::string line, text;
    while (std::getline(lines, line)) {
        text += line + "\n";
        if (line[0] != '#' && line.find("  in  ") != std::string::npos && line.substr(line.size() - 2) == "14") {
            std::string at = line.substr(0, 13);
            text += at + " " + line.substr(14, 12) + "  COM2  lost       -  the modem closed the connection\n";
            break;
        }
    }
    flxtest::replay_outcome r = replay(written(text));
    EXPECT_EQ(r.replay["replay_result"], "same") << r.replay["replay_why"];
    flxtest::flx_run gone = flxtest::run_flx(flxtest::recorded_args(), "", FLX_SMALL_PATH, "",
                                             {{"FLX_MODEM", "no-reset"}});
    EXPECT_EQ(r.flx.exit_code, gone.exit_code) << r.flx.err;
    EXPECT_NE(r.flx.err.find("was lost"), std::string::npos) << r.flx.err;
}

// flx's own trace of a run against the simulated modem, with its rate
// changes, played on a pseudo-terminal: the modem's bytes wait for the rate
// they were recorded at; one recorded at a rate the PC never sets fails.
TEST(Replay, OnAPseudoTerminalFollowsThePcsRateChanges) {
    const std::string dir = flxtest::make_temp_dir();
    const std::string trace = dir + "/run.trace";
    flxtest::flx_run run = flxtest::run_flx(flxtest::recorded_args(), "", FLX_SMALL_PATH, dir, {{"FLX_TRACE", trace}});
    ASSERT_EQ(run.exit_code, 0) << run.err;
    flxtest::replay_outcome r = replay(trace, true);
    EXPECT_EQ(r.flx.exit_code, 0) << r.flx.err << r.replay_err;
    EXPECT_EQ(r.flx.out, run.out);
    EXPECT_EQ(r.replay["replay_result"], "same") << r.replay["replay_why"];

    std::string t = flxtest::read_file(trace);
    const std::string echo_rate = "  rate    9600  8N1";
    std::size_t at = t.find(echo_rate);
    ASSERT_NE(at, std::string::npos);
    t.replace(at, echo_rate.size(), "  rate    4800  8N1");
    flxtest::replay_outcome wrong = replay(written(t), true);
    EXPECT_EQ(wrong.replay["replay_result"], "rate");
    EXPECT_NE(wrong.replay["replay_why"].find("recorded at 4800 bps; the PC's line stayed at 9600 bps"),
              std::string::npos)
        << wrong.replay["replay_why"];
    EXPECT_NE(wrong.flx.exit_code, 0);
}

}  // namespace
