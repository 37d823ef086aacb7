// The emulated PC's four serial ports as FLX meets them: the simulated modem
// behind the port that FLX_COMn names, a card without a cable, no card, and
// a custom base and IRQ given to FLX that lands on a port the PC has.
#include <gtest/gtest.h>

#include <array>
#include <map>
#include <memory>
#include <string>

#include "fresh_process.h"
#include "linux_io/host_ports.h"
#include "wiring/port_wiring.h"
#include "pc/machine.h"
#include "run_flx.h"

namespace {

using flxtest::flx_run;
using env = std::map<std::string, std::string>;

TEST(Ports, FlxFindsTheModemWhereverTheEnvironmentPutsIt) {
    struct port_case {
        env e;
        std::vector<std::string> args;
        int exit_code;
        const char* said;  // the port named on standard error, or "" for none
    };
    const port_case cases[] = {
        {{}, {"/p", "/q"}, 0, "COM2: simulated modem\n"},
        {{{"FLX_COM2", "none"}, {"FLX_COM1", "sim"}}, {"/p", "/q", "/c=1"}, 0, "COM1: simulated modem\n"},
        {{{"FLX_COM2", "none"}, {"FLX_COM4", "sim"}}, {"/p", "/q", "/c=4"}, 0, "COM4: simulated modem\n"},
        // A base and IRQ given to FLX meet whatever card the PC has there.
        {{{"FLX_COM2", "none"}, {"FLX_COM3", "sim"}}, {"/p", "/q", "/a=3E8", "/i=4"}, 0, "COM3: simulated modem\n"},
        // The modem on COM1 while FLX talks to COM2's card without a cable.
        {{{"FLX_COM1", "sim"}, {"FLX_COM2", "none"}}, {"/p", "/q"}, 15, "COM1: simulated modem\n"},
        {{{"FLX_COM2", "none"}}, {"/p", "/q"}, 15, ""},
        // A simulated modem with a fault of its own; FLX_MODEM is for "sim" alone.
        {{{"FLX_COM2", "sim:silent"}}, {"/p", "/q"}, 15, "COM2: simulated modem, fault silent\n"},
        {{{"FLX_COM2", "none"}, {"FLX_COM3", "sim:none"}, {"FLX_MODEM", "silent"}}, {"/p", "/q", "/c=3"}, 0,
         "COM3: simulated modem, fault none\n"},
        {{{"FLX_COM2", "absent"}}, {"/p", "/q"}, 15, ""},
    };
    for (const port_case& c : cases) {
        std::string label;
        for (const auto& [k, v] : c.e) label += k + "=" + v + " ";
        for (const std::string& a : c.args) label += a + " ";
        SCOPED_TRACE(label);
        flx_run r = flxtest::run_flx(c.args, "", flxtest::flx_binary(), "", c.e);
        EXPECT_EQ(r.exit_code, c.exit_code) << r.err;
        EXPECT_EQ(r.err.find("COM") == std::string::npos, *c.said == '\0') << r.err;
        if (*c.said) {
            EXPECT_NE(r.err.find(c.said), std::string::npos) << r.err;
        }
        EXPECT_EQ(r.report.fields["ending"], "program");
    }
}

// A card without a cable is a UART (its scratch register keeps what is
// written); a missing card reads 0xFF at every port. A simulated modem is
// made for each port that asks for one, and the report takes the one on
// FLX's port.
TEST(Ports, EachPortHasTheCardAndLineItsChoiceNames) {
    FLX_FRESH({
        host::machine& m = host::machine::get();
        host::host_settings s;
        std::string error;
        const char* values[4] = {"absent", "none", "sim", "sim:silent"};
        for (int i = 0; i < 4; ++i) {
            ASSERT_TRUE(host::parse_line_value(values[i], s.lines[i], error)) << error;
        }
        host::plugged_ports plugged;
        ASSERT_TRUE(host::plug_ports(m, s, {}, nullptr, plugged, error)) << error;
        EXPECT_FALSE(plugged.reports[0] || plugged.reports[1]);
        EXPECT_TRUE(plugged.reports[2] && plugged.reports[3]) << "a modem on COM3 and on COM4";
        const std::uint16_t scratch[4] = {0x3FF, 0x2FF, 0x3EF, 0x2EF};
        const std::uint8_t expected[4] = {0xFF, 0x5A, 0x5A, 0x5A};
        for (int i = 0; i < 4; ++i) {
            m.out(scratch[i], 0x5A);
            EXPECT_EQ(m.in(scratch[i]), expected[i]) << host::com_ports[i].name;
        }
    });
}

}  // namespace
