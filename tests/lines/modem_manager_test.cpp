// The ModemManager warning of flx: said once on standard error, with the
// pointer to the udev rule, when a port's line is a serial device of the
// host and ModemManager runs; detected in a process list of the test's own
// (a folder laid out as /proc), never the host's.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "modem_manager.h"
#include "run_flx.h"
#include "wiring/host_settings.h"
#include "wiring/port_wiring.h"

namespace {

// A proc folder whose processes have these names, and a few entries that are
// not processes.
std::string fake_proc(const std::vector<std::string>& names) {
    namespace fs = std::filesystem;
    std::string dir = flxtest::make_temp_dir() + "/proc";
    fs::create_directories(dir + "/sys");
    std::ofstream(dir + "/cmdline") << "ModemManager\n";
    int pid = 1;
    for (const std::string& n : names) {
        std::string p = dir + "/" + std::to_string(pid);
        pid += 100;
        fs::create_directories(p);
        std::ofstream(p + "/comm") << n << "\n";
    }
    return dir;
}

struct warning_case {
    const char* name;
    std::map<std::string, std::string> vars;
    std::vector<std::string> args;
    std::vector<std::string> processes;
    bool warned;
};

class FlxModemManager : public testing::TestWithParam<warning_case> {};

TEST_P(FlxModemManager, WarnsOnceWhenItRunsAndALineIsADevice) {
    const warning_case& c = GetParam();
    host::host_settings s;
    std::string why;
    ASSERT_TRUE(host::read_host_settings({c.args, c.vars}, s, why)) << why;
    char* text = nullptr;
    std::size_t size = 0;
    std::FILE* err = ::open_memstream(&text, &size);
    ASSERT_NE(err, nullptr);
    const bool said = host::warn_of_modem_manager(s, fake_proc(c.processes), err);
    std::fclose(err);
    const std::string out(text, size);
    std::free(text);
    EXPECT_EQ(said, c.warned);
    if (!c.warned) {
        EXPECT_EQ(out, "");
        return;
    }
    EXPECT_EQ(out, std::string("flx: warning: ") + modem_manager::warning + "\n");
    EXPECT_NE(out.find("docs/many.md"), std::string::npos) << out;
    EXPECT_NE(out.find("udev rule"), std::string::npos) << out;
}

const std::vector<std::string> with_it{"systemd", "ModemManager", "bash"};
const std::vector<std::string> without_it{"systemd", "ModemManagerX", "modemmanager", "bash"};

INSTANTIATE_TEST_SUITE_P(
    Lines, FlxModemManager,
    testing::Values(
        warning_case{"device", {{"FLX_COM2", "/dev/ttyUSB0"}}, {}, with_it, true},
        warning_case{"device_by_port", {}, {"--port", "/dev/serial/by-id/usb-x-port0", "/c=1"}, with_it, true},
        warning_case{"two_devices_once", {{"FLX_COM1", "/dev/ttyUSB0"}, {"FLX_COM3", "/dev/ttyUSB1"}}, {}, with_it,
                     true},
        warning_case{"not_running", {{"FLX_COM2", "/dev/ttyUSB0"}}, {}, without_it, false},
        warning_case{"no_processes", {{"FLX_COM2", "/dev/ttyUSB0"}}, {}, {}, false},
        warning_case{"simulated_modem", {}, {}, with_it, false},
        warning_case{"tcp", {{"FLX_COM2", "tcp:127.0.0.1:7"}}, {}, with_it, false},
        warning_case{"rfc2217", {{"FLX_COM2", "rfc2217://127.0.0.1:7"}}, {}, with_it, false}),
    [](const testing::TestParamInfo<warning_case>& p) { return p.param.name; });

}  // namespace
