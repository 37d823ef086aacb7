// What a line value (FLX_COMn=..., --port ...) names: the kinds of line,
// device paths, TCP addresses and simulated modems with a fault, what is
// refused, and the one table that --help and the refusals are made from.
#include <gtest/gtest.h>

#include <set>

#include "linux_io/host_ports.h"
#include "settings.h"
#include "wiring/line_values.h"

namespace {

using host::com_ports;

// One accepted value and what it must be parsed into. The three flags are separate because a port
// can have a card without a line, and a line that is not real.
struct value_case {
    const char* name;
    const char* value;
    const char* kind;
    // What follows the prefix: "bad-crc" for "sim:bad-crc". A device has no prefix, so its
    // argument is the whole path.
    const char* arg;
    bool real;
    // False for "absent" alone among these rows; "none" still has the card, with nothing connected
    // to it.
    bool card;
    bool has_line;
};

class LineValue : public testing::TestWithParam<value_case> {};

// Parses the value in two ways, in full and by form alone, and requires both to agree on the form
// and the argument.
TEST_P(LineValue, NamesItsKind) {
    const value_case& c = GetParam();
    host::line_value got;
    std::string error;
    ASSERT_TRUE(host::parse_line_value(c.value, got, error)) << error;
    // Guards the dereferences below, so that a missing kind fails the row instead of crashing the
    // test program.
    ASSERT_NE(got.kind, nullptr);
    EXPECT_STREQ(got.kind->form->name, c.kind);
    // The form alone (what flx-many reads a line by) is the kind's form.
    std::string arg;
    // Compares addresses, not contents: both must point to the same entry of the forms table.
    EXPECT_EQ(host::line_form_of(c.value, arg), got.kind->form);
    EXPECT_EQ(arg, c.arg);
    EXPECT_EQ(got.text, c.value);
    EXPECT_EQ(got.arg, c.arg);
    EXPECT_EQ(got.real(), c.real);
    EXPECT_EQ(got.card(), c.card);
    EXPECT_EQ(got.has_line(), c.has_line);
}

// Edges of the accepted values: "sim:none" counts as a fault line although its fault is none, a
// relative path with a slash is a device, IPv6 addresses keep their brackets, and 65535 is the
// highest port.
INSTANTIATE_TEST_SUITE_P(
    Kinds, LineValue,
    testing::Values(value_case{"none", "none", "none", "", false, true, false},
                    value_case{"absent", "absent", "absent", "", false, false, false},
                    value_case{"sim", "sim", "sim", "", false, true, true},
                    value_case{"sim_fault", "sim:bad-crc", "sim-fault", "bad-crc", false, true, true},
                    value_case{"sim_no_fault", "sim:none", "sim-fault", "none", false, true, true},
                    value_case{"device", "/dev/ttyUSB0", "device", "/dev/ttyUSB0", true, true, true},
                    value_case{"by_id", "/dev/serial/by-id/usb-FTDI_X-if00-port0", "device",
                               "/dev/serial/by-id/usb-FTDI_X-if00-port0", true, true, true},
                    value_case{"relative_device", "./ttyV0", "device", "./ttyV0", true, true, true},
                    value_case{"tcp_v4", "tcp:127.0.0.1:2323", "tcp", "127.0.0.1:2323", true, true, true},
                    value_case{"tcp_name", "tcp:modem.lan:7", "tcp", "modem.lan:7", true, true, true},
                    value_case{"tcp_v6", "tcp:[::1]:65535", "tcp", "[::1]:65535", true, true, true},
                    value_case{"rfc2217_v4", "rfc2217://127.0.0.1:2217", "rfc2217", "127.0.0.1:2217", true, true,
                               true},
                    value_case{"rfc2217_v6", "rfc2217://[::1]:2217", "rfc2217", "[::1]:2217", true, true, true}),
    [](const testing::TestParamInfo<value_case>& i) { return std::string(i.param.name); });

struct refused_case {
    const char* name;
    const char* value;
    // A part of the expected message: the list of possible forms for an unknown word, or the
    // specific rule when the prefix was recognized.
    const char* says;
};

class RefusedLineValue : public testing::TestWithParam<refused_case> {};

TEST_P(RefusedLineValue, SaysWhatCanBe) {
    const refused_case& c = GetParam();
    host::line_value got;
    std::string error;
    EXPECT_FALSE(host::parse_line_value(c.value, got, error));
    EXPECT_NE(error.find(c.says), std::string::npos) << error;
}

// The prefix decides which message is due. "tcp" without its colon and "simulator" match no form
// and get the general list, while "tcp:host:65536" is known to be an address and gets the port
// range.
INSTANTIATE_TEST_SUITE_P(
    Malformed, RefusedLineValue,
    testing::Values(refused_case{"empty", "", "\"sim:FAULT\""},
                    refused_case{"bare_tcp", "tcp", "\"sim\""},
                    refused_case{"word", "modem", "\"rfc2217://HOST:PORT\" or a path such as /dev/ttyUSB0"},
                    refused_case{"rfc2217_no_port", "rfc2217://host", "rfc2217://host:port"},
                    refused_case{"rfc2217_port_0", "rfc2217://host:0", "from 1 to 65535"},
                    refused_case{"rfc2217_v6_no_colon", "rfc2217://[::1]2217", "[address]:port"},
                    refused_case{"tcp_no_port", "tcp:127.0.0.1", "tcp:host:port"},
                    refused_case{"tcp_no_host", "tcp::2323", "no host"},
                    refused_case{"tcp_empty_port", "tcp:host:", "from 1 to 65535"},
                    refused_case{"tcp_port_0", "tcp:host:0", "from 1 to 65535"},
                    refused_case{"tcp_port_65536", "tcp:host:65536", "from 1 to 65535"},
                    refused_case{"tcp_port_text", "tcp:host:23x", "from 1 to 65535"},
                    refused_case{"tcp_v6_no_colon", "tcp:[::1]2323", "[address]:port"},
                    refused_case{"sim_no_such_fault", "sim:banana", "no fault \"banana\"; its faults are:\n  none"},
                    refused_case{"sim_empty_fault", "sim:", "no fault \"\""},
                    refused_case{"sim_word", "simulator", "\"sim\""}),
    [](const testing::TestParamInfo<refused_case>& i) { return std::string(i.param.name); });

// Every fault of the simulator can be named on a port.
TEST(LineValueTable, EveryFaultOfTheSimulatorIsALineValue) {
    // Walks the simulator's own list, so a fault added there is covered without a change here.
    for (const sim::fault_info& f : sim::fault_list()) {
        host::line_value got;
        std::string error;
        EXPECT_TRUE(host::parse_line_value(std::string("sim:") + f.name, got, error)) << f.name << ": " << error;
    }
}

// --help and the refusals are made from the one table: each kind has a row
// in both, and the kinds are the forms, one each, in their order.
TEST(LineValueTable, HelpAndRefusalsShowEveryKind) {
    std::string help = host::line_values_help("  ", 16);
    std::string forms = host::line_value_forms();
    std::set<std::string> names;
    // Must hold before the loop, which uses one index for both tables.
    ASSERT_EQ(host::line_kinds().size(), host::line_forms().size());
    for (std::size_t i = 0; i < host::line_kinds().size(); ++i) {
        const host::line_form& f = *host::line_kinds()[i].form;
        EXPECT_EQ(&f, &host::line_forms()[i]) << f.name;
        // insert reports false in second for a name already in the set, which is how a duplicate
        // kind shows.
        EXPECT_TRUE(names.insert(f.name).second) << "one row per kind: " << f.name;
        EXPECT_NE(help.find(std::string("  ") + f.syntax), std::string::npos) << help;
        EXPECT_NE(forms.find(f.syntax), std::string::npos) << forms;
    }
    std::size_t rows = 0;
    // Steps through the help line by line, the next start being one past the newline found. The
    // text must therefore end in a newline, its last line included.
    for (std::size_t at = 0, end; at < help.size(); at = end + 1) {
        end = help.find('\n', at);
        // The length leaves out the newline, so a line may fill exactly 80 columns.
        EXPECT_LE(end - at, 80u) << help.substr(at, end - at);
        // Adds 1 when the line does not begin with four blanks. A row begins with the two-blank
        // indent passed above and then its syntax, so it counts once however far its description
        // wraps.
        rows += help.compare(at, 4, "    ") != 0;  // a row's first line; wrapped lines are indented further
    }
    EXPECT_EQ(rows, host::line_kinds().size()) << help;
}

TEST(LineValueTable, AValueOnlyTheDefaultsGive) {
    EXPECT_STREQ(host::default_line_value(true).kind->form->name, "sim");
    EXPECT_STREQ(host::default_line_value(false).kind->form->name, "none");
}

// Indexes are zero-based, so 0x3E8 gives 2 for COM3. The lookup takes exact bases: 0x3E9 is one
// above COM3's base and still gives -1. COM1 and COM3 share interrupt 4, COM2 and COM4 interrupt
// 3, so an interrupt alone does not identify a port.
TEST(LineValueTable, PortsSitAtTheirUsualBasesAndIrqs) {
    EXPECT_EQ(com_ports[0].base, 0x3F8);
    EXPECT_EQ(com_ports[0].irq, 4);
    EXPECT_EQ(com_ports[1].base, 0x2F8);
    EXPECT_EQ(com_ports[1].irq, 3);
    EXPECT_EQ(com_ports[2].base, 0x3E8);
    EXPECT_EQ(com_ports[2].irq, 4);
    EXPECT_EQ(com_ports[3].base, 0x2E8);
    EXPECT_EQ(com_ports[3].irq, 3);
    EXPECT_EQ(host::com_port_at(0x3E8), 2);
    EXPECT_EQ(host::com_port_at(0x3E9), -1);
}

}  // namespace
