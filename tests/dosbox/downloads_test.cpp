// Whole downloads of FLX.EXE in DOSBox into the simulated modem, which runs
// as a TCP program on COM2's far end, compared with flx on the emulated PC
// against the same modem: the same standard output and exit code, and what
// the modem ended up with. At 115200 bps, to keep them short.
#include <gtest/gtest.h>

#include <cctype>
#include <fstream>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "dosbox_run.h"
#include "run_flx.h"

namespace {

struct download_case {
    const char* name;
    std::vector<std::string> args;
    std::optional<std::string> keys;
    std::optional<std::string> nvk_cfg;
    std::string fault;
    std::string settings;               // the modem's, on both lines
    int exit_code;
    std::vector<std::string> commands;  // the command lines the modem received
    const char* flash;                  // the modem's flash against the image
};

const char* const config = "ATZ\r\nAT&F E1\r\nATI3\r\n";

const download_case download_cases[] = {
    {"quiet with nvk.cfg", {"/q", "/b=115200"}, {}, std::string(config), "", "", 0, {"ATZ", "AT&F E1", "ATI3"}, "equal"},
    {"answered Y", {"/b=115200"}, std::string("y"), {}, "", "", 0, {}, "equal"},
    {"modem reports bad CRC of the code", {"/q", "/b=115200"}, {}, std::string(config), "bad-crc", "fault_in=code", 25, {},
     "differs"},
};

void PrintTo(const download_case& c, std::ostream* os) { *os << c.name; }

class Download : public testing::TestWithParam<download_case> {};

TEST_P(Download, SameOutputAndExitCodeAsOnTheEmulatedPcAndTheModemHoldsWhatItShould) {
    const download_case& c = GetParam();
    const std::string dir = flxtest::make_temp_dir();
    if (c.nvk_cfg) std::ofstream(dir + "/nvk.cfg", std::ios::binary) << *c.nvk_cfg;
    std::map<std::string, std::string> env;
    if (!c.fault.empty()) env["FLX_MODEM"] = c.fault;
    if (!c.settings.empty()) env["FLX_MODEM_SET"] = c.settings;
    flxtest::flx_run host = flxtest::run_flx(c.args, c.keys.value_or(""), flxtest::flx_binary(), dir, env);
    EXPECT_EQ(host.exit_code, c.exit_code) << "on the emulated PC: " << host.err;

    flxtest::dosbox_scenario s;
    s.args = c.args;
    s.keys = c.keys;
    s.nvk_cfg = c.nvk_cfg;
    s.modem = flxtest::modem_peer{c.fault, c.settings, "", ""};
    s.time_limit_s = 240;
    flxtest::dosbox_result dos = flxtest::run_dosbox(s);
    ASSERT_TRUE(dos.finished) << dos.failure;
    EXPECT_EQ(dos.exit_code, c.exit_code);
    EXPECT_EQ(dos.out, host.out);
    flxtest::expect_same_screen(dos, host.report);
    flxtest::expect_machine_handed_back(dos, true);

    const auto& m = dos.modem_report;
    ASSERT_FALSE(m.empty()) << "the modem left no report; DOSBox said:\n" << dos.log;
    EXPECT_EQ(m.at("modem_flash"), c.flash);
    EXPECT_EQ(m.at("modem_handshake_1").substr(0, 7), "rate 0 ") << "no bit rate travels over TCP";
    ASSERT_EQ(m.at("modem_commands"), std::to_string(c.commands.size()));
    for (std::size_t i = 0; i < c.commands.size(); ++i) {
        EXPECT_EQ(m.at("modem_command_" + std::to_string(i + 1)), c.commands[i]);
    }
    for (const auto& [key, value] : host.report.fields) {
        // The modem saw the same download on both lines, apart from rates.
        if (key == "modem_loader" || key == "modem_code") {
            auto upto = [](const std::string& v) { return v.substr(0, v.find(" xoff")); };
            EXPECT_EQ(upto(m.at(key)), upto(value)) << key;
        }
    }
    for (const char* stage : {"modem_loader", "modem_code"}) {
        if (m.at(stage) != "none") {
            EXPECT_NE(m.at(stage).find(" overruns 0 "), std::string::npos) << "FLX kept to XOFF: " << m.at(stage);
        }
    }
    std::printf("[ figure ] %s: DOSBox run %.1f s; %s\n", c.name, dos.seconds,
                m.count("line_code_stream") ? m.at("line_code_stream").c_str() : "");
}

std::string case_name(const testing::TestParamInfo<download_case>& info) {
    std::string n;
    for (const char* p = info.param.name; *p; ++p) n += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
    return n;
}

INSTANTIATE_TEST_SUITE_P(DosBox, Download, testing::ValuesIn(download_cases), case_name);

}  // namespace
