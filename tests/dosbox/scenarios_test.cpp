// FLX.EXE in DOSBox against what flx gives on the emulated PC for the same
// case: the same standard output, byte for byte, and the same exit code.
// These runs need no modem: the line is absent, or a peer that never
// answers is on COM2. Then the batch file idiom of the README that tells a
// flashed modem, with too little memory for DOS to run FLX too.
#include <gtest/gtest.h>

#include <cctype>
#include <cstdlib>
#include <map>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "dosbox_run.h"
#include "protocol/constants.h"
#include "run_flx.h"

namespace {

using flxtest::dosbox_scenario;
using flxtest::run_dosbox;

enum class line { none, silent };

struct no_modem_case {
    const char* name;
    std::vector<std::string> args;
    std::optional<std::string> keys;
    bool corrupt;
    line com2;
    int exit_code;
};

const no_modem_case no_modem_cases[] = {
    {"usage", {"/?"}, {}, false, line::none, 3},
    {"port out of range", {"/c=9"}, {}, false, line::none, 9},
    {"bit rate refused before /q", {"/b=1200", "/q"}, {}, false, line::none, 7},
    {"credits answered", {"/nvk"}, std::string("x"), false, line::none, 3},
    {"corrupt image", {}, {}, true, line::none, 30},
    {"corrupt image after an option error", {"/i=6"}, {}, true, line::none, 30},
    {"answered N", {}, std::string("n"), false, line::none, 1},
    {"no COM2 at all", {"/p"}, {}, false, line::none, 15},
    {"silent modem, quiet", {"/q"}, {}, false, line::silent, 15},
    {"silent modem, answered Y", {"/b=115200"}, std::string("Y"), false, line::silent, 15},
};

void PrintTo(const no_modem_case& c, std::ostream* os) { *os << c.name; }

class NoModem : public testing::TestWithParam<no_modem_case> {};

TEST_P(NoModem, SameOutputAndExitCodeAsOnTheEmulatedPc) {
    const no_modem_case& c = GetParam();
    // The emulated PC's COM2 as DOSBox's: no card at all, or a modem that never answers.
    std::map<std::string, std::string> env{{"FLX_COM2", "absent"}};
    if (c.com2 == line::silent) env = {{"FLX_MODEM", "silent"}};
    flxtest::flx_run host = flxtest::run_flx(
        c.args, c.keys.value_or(""), c.corrupt ? flxtest::flx_corrupt_binary() : flxtest::flx_binary(), "",
        env);
    EXPECT_EQ(host.exit_code, c.exit_code) << "on the emulated PC: " << host.err;

    std::optional<flxtest::silent_peer> peer;
    dosbox_scenario s;
    s.exe = c.corrupt ? flxtest::dos_corrupt_exe() : flxtest::dos_exe();
    s.args = c.args;
    s.keys = c.keys;
    if (c.com2 == line::silent) {
        peer.emplace();
        s.com2_tcp_port = peer->port();
    }
    flxtest::dosbox_result dos = run_dosbox(s);
    ASSERT_TRUE(dos.finished) << dos.failure;
    EXPECT_EQ(dos.exit_code, host.exit_code);
    EXPECT_EQ(dos.out, host.out);
    std::printf("[ figure ] %s: DOSBox run %.1f s\n", c.name, dos.seconds);
    expect_same_screen(dos, host.report);
    expect_machine_handed_back(dos, c.exit_code == 15);

    if (peer) {
        // The modem was looked for on the line: the probe went out.
        const std::string probe(reinterpret_cast<const char*>(probe_sequence), probe_length);
        EXPECT_EQ(peer->received().substr(0, probe_length), probe);
    }
}

template <class Case>
std::string case_name(const testing::TestParamInfo<Case>& info) {
    std::string n;
    for (const char* p = info.param.name; *p; ++p) n += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
    return n;
}

INSTANTIATE_TEST_SUITE_P(DosBox, NoModem, testing::ValuesIn(no_modem_cases), case_name<no_modem_case>);

// When too little memory is free DOS does not run FLX, and ERRORLEVEL keeps
// the value the program before it left: `IF ERRORLEVEL 1` alone reads that
// as success. The README's idiom then runs FLX with an option it does not
// know, which ends it at once with 4 wherever DOS can run it: an
// ERRORLEVEL still below 1 after that means DOS ran neither.
const std::vector<std::string> readme_idiom = {
    "FLX /q /b=115200 > FLX.TXT",
    "IF ERRORLEVEL 1 GOTO FAILED",
    "FLX /X > NUL",
    "IF NOT ERRORLEVEL 1 GOTO FAILED",
    "ECHO idiom: flashed>> OUT.TXT",
    "GOTO END",
    ":FAILED",
    "ECHO idiom: not flashed>> OUT.TXT",
    ":END",
};

struct memory_case {
    const char* name;
    bool too_little;  // memory taken first (LOADFIX) until FLX no longer fits
    bool modem;
    const char* naive;  // what IF ERRORLEVEL 1 alone says
    const char* idiom;
};

const memory_case memory_cases[] = {
    {"too little memory", true, true, "flashed", "not flashed"},
    {"download", false, true, "flashed", "flashed"},
    {"no modem", false, false, "not flashed", "not flashed"},
};

void PrintTo(const memory_case& c, std::ostream* os) { *os << c.name; }

class BatchIdiom : public testing::TestWithParam<memory_case> {};

TEST_P(BatchIdiom, SaysFlashedOnlyWhenFlxRanAndSucceeded) {
    const memory_case& c = GetParam();
    const flxtest::mz_needs needs = flxtest::read_mz_needs(flxtest::dos_exe());
    ASSERT_TRUE(needs.valid);
    const unsigned long need_kb = (needs.memory + 1023) / 1024;
    dosbox_scenario s;
    if (c.modem) s.modem = flxtest::modem_peer{};
    s.time_limit_s = 240;
    // DOSBox starts with 632 KB free: what LOADFIX takes leaves 8 KB less
    // than FLX needs. MEM, ending 0, leaves ERRORLEVEL at 0.
    if (c.too_little) s.batch.push_back("LOADFIX -" + std::to_string(632 - (need_kb - 8)) + " > NUL");
    s.batch.push_back("MEM >> OUT.TXT");
    s.batch.push_back("FLX /q /b=115200 > FLX.TXT");
    s.batch.push_back("IF ERRORLEVEL 1 ECHO naive: not flashed>> OUT.TXT");
    s.batch.push_back("IF NOT ERRORLEVEL 1 ECHO naive: flashed>> OUT.TXT");
    s.batch.insert(s.batch.end(), readme_idiom.begin() + 1, readme_idiom.end());
    const flxtest::dosbox_result dos = run_dosbox(s);
    ASSERT_TRUE(dos.finished) << dos.failure;
    // "       632 Kb free conventional memory"
    const unsigned long free_kb = std::strtoul(dos.out.c_str(), nullptr, 10);
    if (c.too_little) EXPECT_LT(free_kb, need_kb) << dos.out;
    else EXPECT_GE(free_kb, need_kb) << dos.out;
    EXPECT_NE(dos.out.find(std::string("naive: ") + c.naive + "\r\n"), std::string::npos) << dos.out;
    EXPECT_NE(dos.out.find(std::string("idiom: ") + c.idiom + "\r\n"), std::string::npos) << dos.out;
    if (c.modem) {
        ASSERT_TRUE(dos.modem_report.count("modem_flash")) << dos.log;
        EXPECT_EQ(dos.modem_report.at("modem_flash"), c.too_little ? "empty" : "equal");
    }
}

INSTANTIATE_TEST_SUITE_P(DosBox, BatchIdiom, testing::ValuesIn(memory_cases), case_name<memory_case>);

}  // namespace
