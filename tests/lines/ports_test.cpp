// The emulated PC's four serial ports as FLX meets them: the simulated modem
// behind the port that FLX_COMn names, a card without a cable, no card, and
// a custom base and IRQ given to FLX that lands on a port the PC has.
#include <gtest/gtest.h>

#include <pty.h>
#include <unistd.h>

#include <array>
#include <map>
#include <memory>
#include <string>

#include "fresh_process.h"
#include "modem_peer_process.h"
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

// A real line named on a port that FLX does not use must not leave the
// simulated modem on COM2 to be flashed in its place: COM2 is then empty
// unless it is named, and standard error says so with the other ports.
TEST(Ports, ARealLineNamedElsewhereTakesTheSimulatedModemOffCom2) {
    int master = -1, slave = -1;
    char pty[128];
    ASSERT_EQ(::openpty(&master, &slave, pty, nullptr, nullptr), 0);
    // /? ends the program before it opens a port: the wiring alone is seen.
    flx_run r = flxtest::run_flx({"/?"}, "", flxtest::flx_binary(), "", {{"FLX_COM1", pty}});
    EXPECT_EQ(r.exit_code, 3) << r.err;
    EXPECT_NE(r.err.find(std::string("COM1: ") + pty + " (it has no modem control lines)\n"), std::string::npos)
        << r.err;
    EXPECT_NE(r.err.find("COM2: none (the simulated modem is not put there when a line is named; "
                         "FLX_COM2=sim puts it back)\n"),
              std::string::npos)
        << r.err;
    EXPECT_EQ(r.err.find("simulated modem\n"), std::string::npos) << r.err;
    EXPECT_EQ(r.report.fields.count("modem_flash"), 0u) << "no simulated modem";
    // Named, it stays.
    r = flxtest::run_flx({"/?"}, "", flxtest::flx_binary(), "", {{"FLX_COM1", pty}, {"FLX_COM2", "sim"}});
    EXPECT_NE(r.err.find("COM2: simulated modem\n"), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("COM2: none"), std::string::npos) << r.err;
    ::close(master);
    ::close(slave);
}

// What standard error says of the ports, in-process: each line, COM2 left
// empty, and a word when FLX's options select a port without a line.
TEST(Ports, StandardErrorSaysWhereFlxLooksWhenItsPortHasNoLine) {
    FLX_FRESH({
        struct said_case {
            std::vector<std::string> args;
            bool by_port;  // the line given with --port, else FLX_COM1
            bool warned;
        };
        const said_case cases[] = {
            {{"/q"}, false, true},
            {{"/q", "/c=1"}, false, false},
            {{"/q", "/c=1"}, true, false},
        };
        for (const said_case& c : cases) {
            // A pseudo-terminal and a machine of its own for each case: the
            // lines live until the process ends.
            int master = -1, slave = -1;
            char pty[128];
            ASSERT_EQ(::openpty(&master, &slave, pty, nullptr, nullptr), 0);
            host::host_env e{c.args, {}};
            if (c.by_port) e.args.insert(e.args.begin(), {"--port", pty});
            else e.vars["FLX_COM1"] = pty;
            host::host_settings s;
            std::string error;
            ASSERT_TRUE(host::read_host_settings(e, s, error)) << error;
            std::FILE* said = std::tmpfile();
            std::fflush(stderr);
            int saved = ::dup(2);
            ::dup2(::fileno(said), 2);
            host::plugged_ports plugged;
            bool plugged_ok = host::plug_ports(*new host::machine(), s, {}, nullptr, plugged, error);
            std::fflush(stderr);
            ::dup2(saved, 2);
            ::close(saved);
            ASSERT_TRUE(plugged_ok) << error;
            std::rewind(said);
            std::string text;
            for (int ch; (ch = std::fgetc(said)) != EOF;) text += static_cast<char>(ch);
            std::fclose(said);
            EXPECT_NE(text.find(std::string("COM1: ") + pty), std::string::npos) << text;
            EXPECT_NE(text.find("COM2: none ("), std::string::npos) << text;
            EXPECT_EQ(text.find("flx: FLX's options select COM2, which has no line; /c=n selects the port of "
                                "the line, or --port LINE puts the line where FLX looks\n") != std::string::npos,
                      c.warned)
                << text;
        }
    });
}

// --port puts the line on the port FLX's options select: the modem behind
// a pseudo-terminal answers FLX on COM1 (it identifies as another platform,
// so the run ends after the handshake: status 16, in about a second).
TEST(Ports, PortPutsTheLineWhereFlxLooks) {
    flxtest::modem_peer peer("pty", {"--fault", "id-platform"});
    flx_run r = flxtest::run_flx({"--port", peer.line(), "/p", "/q", "/c=1"});
    auto modem = peer.finish();
    EXPECT_EQ(r.exit_code, 16) << r.err;
    EXPECT_NE(r.err.find("COM1: " + peer.line()), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("(--port)\n"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("COM2: none ("), std::string::npos) << r.err;
    EXPECT_NE(modem["modem_handshakes"], "0") << "FLX reached the modem";
}

// The report takes the simulated modem on the port FLX used, not the first
// one made.
TEST(Ports, TheReportTakesTheSimulatedModemOnFlxsPort) {
    struct report_case {
        env e;
        std::vector<std::string> args;
        const char* said;
        int exit_code;
        const char* flash;  // the report's modem_flash, or null for no modem reported
    };
    const report_case cases[] = {
        {{{"FLX_COM3", "sim"}}, {"/p", "/q", "/c=3"}, "COM3: simulated modem\n", 0, "equal"},
        {{{"FLX_COM1", "sim"}}, {"/p", "/q", "/c=2"}, "COM2: simulated modem\n", 0, "equal"},
        {{{"FLX_COM1", "sim:silent"}, {"FLX_COM4", "sim"}}, {"/p", "/q", "/a=2E8"}, "COM4: simulated modem\n", 0,
         "equal"},
        {{}, {"--port", "sim", "/p", "/q", "/c=3"}, "COM3: simulated modem (--port)\n", 0, "equal"},
        // No modem on FLX's port: none is reported, though one sits elsewhere.
        {{{"FLX_COM2", "none"}, {"FLX_COM1", "sim"}}, {"/p", "/q"}, "COM1: simulated modem\n", 15, nullptr},
    };
    for (const report_case& c : cases) {
        SCOPED_TRACE(c.said);
        flx_run r = flxtest::run_flx(c.args, "", flxtest::flx_binary(), "", c.e);
        EXPECT_EQ(r.exit_code, c.exit_code) << r.err;
        EXPECT_NE(r.err.find(c.said), std::string::npos) << r.err;
        if (c.flash) {
            EXPECT_EQ(r.report.fields["modem_handshakes"], "2");
            EXPECT_EQ(r.report.fields["modem_flash"], c.flash);
        } else {
            EXPECT_EQ(r.report.fields.count("modem_flash"), 0u);
        }
    }
}

// A report that cannot be written is said so on standard error; the exit
// code stays the program's.
TEST(Ports, AReportThatCannotBeWrittenIsSaidSo) {
    std::string missing = flxtest::make_temp_dir() + "/no-such-folder/report.txt";
    struct write_case {
        std::string path;
        const char* reason;
    };
    const write_case cases[] = {
        {"/dev/full", "No space left on device"},
        {missing, "No such file or directory"},
    };
    for (const write_case& c : cases) {
        SCOPED_TRACE(c.path);
        flx_run r = flxtest::run_flx({"/?"}, "", flxtest::flx_binary(), "", {{"FLX_REPORT", c.path}});
        EXPECT_EQ(r.exit_code, 3);
        EXPECT_NE(r.err.find("flx: cannot write the report " + c.path + ": " + c.reason + "\n"), std::string::npos)
            << r.err;
    }
}

}  // namespace
