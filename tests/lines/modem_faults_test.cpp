// Every fault of the simulated modem, through the simulator's TCP program,
// against flx in real time: the exit code that what a PC sees of the fault
// (docs/modem-sim.md) gives, and no program that grows its memory on the
// way. A modem whose talk never ends (chatter) also on a bank of modems, a
// pseudo-terminal and the emulated PC's own line: its talk reaches flx,
// paced, and is cut at the line's limit. flx_small against the programs
// holding the same small images, so that a whole download takes seconds.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <cstdio>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "modem_peer_process.h"
#include "run_flx.h"
#include "settings.h"

namespace {

// The exit code each fault gives over a line without a bit rate, in a
// single run, with the stage faults acting in the code stage and the
// stream faults after 50 of its 318 bytes: at 9600 bps the 24 of a record
// whose checksum does not hold comes back some 250 ms before the PC has
// queued the image's last byte (one that comes between that and the
// image's end at the UART counts as sent too early: 32).
const std::map<std::string, int> exit_of_fault = {
    {"none", 0},
    {"silent", 15},
    {"no-ack", 15},
    {"probe-echo", 0},
    {"sync-wrong", 15},
    {"sync-early", 15},
    {"sync-late", 15},
    {"id-platform", 16},
    {"id-country", 18},
    {"id-third-byte", 15},
    {"id-short", 0},     // accepted when the window ends
    {"erase-slow", 13},  // after flx's 2184-tick limit: two minutes
    {"erase-error", 27},
    {"write-error", 28},
    {"voltage-error", 29},
    {"bad-checksum", 24},
    {"bad-crc", 25},
    {"gap-timeout", 26},
    {"xoff-held", 13},
    {"noise", 0x41},  // its first byte, as a status
    {"verdict-early", 32},
    {"verdict-late", 13},
    {"verdict-missing", 13},
    {"verdict-wrong", 0xE2},
    {"lie", 0},
    {"no-reset", 15},
    {"zero-in-stream", 32},
    {"chatter", 0},  // the download's own result, once the talk is cut
    {"fail-once", 15},  // a single run is its first try
};

// Far below what a program that grows without bound reaches within a run
// (chatter once reached 840 MB within a second), far above the few MB a
// run takes, sanitizers included.
constexpr long most_kib = 256 * 1024;

struct fault_row {
    std::string line;  // tcp, bank (flx_modem_tcp --modems 1), pty, emulated
    std::string fault;
};

void PrintTo(const fault_row& r, std::ostream* os) { *os << r.fault << " on " << r.line; }

std::vector<fault_row> fault_rows() {
    std::vector<fault_row> rows;
    for (const sim::fault_info& f : sim::fault_list()) rows.push_back({"tcp", f.name});
    for (const char* line : {"bank", "pty", "emulated"}) rows.push_back({line, "chatter"});
    return rows;
}

class ModemFaults : public testing::TestWithParam<fault_row> {};

TEST_P(ModemFaults, EndWithTheirExitCodeInBoundedMemory) {
    const fault_row& row = GetParam();
    auto expected = exit_of_fault.find(row.fault);
    ASSERT_NE(expected, exit_of_fault.end()) << "no exit code given for " << row.fault;
    const std::string set = "fault_in=code,fault_after=50";
    std::string dir = flxtest::make_temp_dir();
    std::ofstream(dir + "/nvk.cfg", std::ios::binary) << "AT&F\r\nATZ\r\n";
    // erase-slow takes flx two minutes to give up.
    std::map<std::string, std::string> env{{"FLX_WALL_LIMIT", "280"}};

    std::unique_ptr<flxtest::modem_peer> modem;
    if (row.line == "emulated") {
        env["FLX_MODEM"] = row.fault;
        env["FLX_MODEM_SET"] = set;
    } else {
        std::vector<std::string> options{"--fault", row.fault, "--set", set};
        if (row.line == "pty") {
            modem = std::make_unique<flxtest::modem_peer>("pty-small", options);
        } else {
            options.insert(options.end(), {"--time-limit", "300"});
            if (row.line == "bank") options.insert(options.end(), {"--modems", "1"});
            modem = std::make_unique<flxtest::modem_peer>("modem-tcp-small", options);
        }
        ASSERT_FALSE(modem->line().empty());
        env["FLX_COM2"] = modem->line();
    }
    flxtest::flx_run r = flxtest::run_flx({"/q", "/b=9600"}, "", FLX_SMALL_PATH, dir, env);
    EXPECT_EQ(r.exit_code, expected->second) << r.err;
    if (modem) {
        auto report = modem->finish();
        if (row.line != "bank") {  // a bank's report is a folder
            EXPECT_EQ(report["modem_fault"], row.fault);
        }
        EXPECT_GT(modem->peak_kib(), 0) << "measured";
        EXPECT_LT(modem->peak_kib(), most_kib) << "the modem program's peak resident memory, KiB";
    }
    rusage children{};
    ::getrusage(RUSAGE_CHILDREN, &children);
    EXPECT_LT(children.ru_maxrss, most_kib) << "flx's or the modem's peak resident memory, KiB";
    std::printf("peak resident KiB: modem program %ld, largest child %ld\n", modem ? modem->peak_kib() : 0L,
                children.ru_maxrss);
    if (row.fault == "chatter") {
        std::size_t rings = 0;
        for (std::size_t at = r.out.find("RING"); at != std::string::npos; at = r.out.find("RING", at + 1)) ++rings;
        EXPECT_GT(rings, 100u) << "the talk reached flx";
        EXPECT_NE(r.out.find("Modem reports successful download!"), std::string::npos) << r.out.substr(0, 2000);
    }
}

INSTANTIATE_TEST_SUITE_P(Lines, ModemFaults, testing::ValuesIn(fault_rows()),
                         [](const testing::TestParamInfo<fault_row>& i) {
                             std::string name = i.param.line + "_" + i.param.fault;
                             for (char& c : name)
                                 if (c == '-') c = '_';
                             return name;
                         });

}  // namespace
