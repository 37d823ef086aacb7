// flx-many's lines: usb:<serial> against the host's listing, labels made
// safe as folder names and unique.
#include <gtest/gtest.h>

#include "lines.h"

namespace {

// Checks flx-many's handling of line arguments inside the test process, without starting flx or
// reading the host's ports. An argument is parsed into an entry, the entries are given labels, and
// check_lines then compares them with one another and with the listing the test passes in. It
// returns an empty text when it accepts them and the reason otherwise. The helper here records a
// failed parse as a test failure and still returns the entry, so the checks after it run on.
many::line_entry line(const std::string& arg) {
    many::line_entry l;
    std::string why;
    EXPECT_TRUE(many::parse_line_argument(arg, l, why)) << why;
    return l;
}

TEST(ManyLines, UsbSerialNamesExactlyOnePort) {
    // A multimap, because two ports can carry one serial: 0001 stands here twice, and the refusal
    // below has to list both.
    const std::multimap<std::string, std::string> ports{
        {"A50285BI", "/dev/ttyUSB0"}, {"0001", "/dev/ttyUSB1"}, {"0001", "/dev/ttyUSB2"}};
    std::vector<many::line_entry> one{line("usb:A50285BI")};
    many::give_folder_labels(one);
    // check_lines also writes the port it found into the entry, so line_arguments gives the real
    // device only after this call.
    EXPECT_EQ(many::check_lines(one, ports), "");
    EXPECT_EQ(one[0].device, "/dev/ttyUSB0");
    EXPECT_EQ(many::line_arguments(one[0]), (std::vector<std::string>{"--port", "/dev/ttyUSB0"}));

    std::vector<many::line_entry> shared{line("usb:0001")};
    many::give_folder_labels(shared);
    std::string why = many::check_lines(shared, ports);
    EXPECT_NE(why.find("matches 2 serial ports (/dev/ttyUSB1, /dev/ttyUSB2)"), std::string::npos) << why;
    EXPECT_NE(why.find("/dev/serial/by-path"), std::string::npos) << why;

    std::vector<many::line_entry> none{line("usb:NOPE")};
    many::give_folder_labels(none);
    EXPECT_NE(many::check_lines(none, ports).find("matches no serial port"), std::string::npos);
}

TEST(ManyLines, LabelsAreSafeFolderNamesAndUnique) {
    std::vector<many::line_entry> lines{line("..=sim"), line("a b=sim"), line("x=sim"), line("x=sim"),
                                       line("/dev/serial/by-id/usb-FTDI-port0"), line("tcp:127.0.0.1:7001")};
    many::give_folder_labels(lines);
    EXPECT_EQ(lines[0].label, "line1");  // a label that would leave the folder
    EXPECT_EQ(lines[1].label, "a_b");
    EXPECT_EQ(lines[2].label, "x");
    EXPECT_EQ(lines[3].label, "x-2");
    EXPECT_EQ(lines[4].label, "usb-FTDI-port0");
    EXPECT_EQ(lines[5].label, "7001");
    for (const auto& l : lines) EXPECT_EQ(l.label.find('/'), std::string::npos);
}

TEST(ManyLines, ValuesPassOnAsFlxTakesThem) {
    using args = std::vector<std::string>;
    EXPECT_EQ(many::line_arguments(line("sim:bad-crc")), (args{"--port", "sim:bad-crc"}));
    // The state file lies in the folder passed in, so simulated lines with folders of their own do
    // not share their modem's memory of earlier tries.
    EXPECT_EQ(many::line_environment(line("sim:bad-crc"), "/f").at("FLX_MODEM_STATE"), "/f/modem-state");
    EXPECT_EQ(many::line_arguments(line("rfc2217://10.0.0.7:4001")), (args{"--port", "rfc2217://10.0.0.7:4001"}));
    EXPECT_TRUE(many::line_environment(line("/dev/ttyUSB0"), "/f").empty());
    EXPECT_NE(many::line_note(line("tcp:127.0.0.1:7001")).find("simulator's TCP program"), std::string::npos);
}

// Each value sorted by flx's own forms of a line value, usb:<serial> by flx-many.
struct value_case {
    const char* name;
    const char* value;
    many::line_type type;
    // Empty for a usb: value too, since parsing alone does not look the port up.
    const char* device;
    const char* fault;
};

class ManyLineValue : public testing::TestWithParam<value_case> {};

TEST_P(ManyLineValue, TypeDeviceAndFault) {
    const value_case& c = GetParam();
    many::line_entry l = line(c.value);
    EXPECT_EQ(l.type, c.type);
    EXPECT_EQ(l.device, c.device);
    EXPECT_EQ(l.fault, c.fault);
}

// The prefix decides before the shape does: "usb:a/b" is a usb line in spite of its slash. "com:2"
// fits no form, yet it still parses, as type other.
INSTANTIATE_TEST_SUITE_P(
    Values, ManyLineValue,
    testing::Values(value_case{"Sim", "sim", many::line_type::sim, "", ""},
                    value_case{"SimFault", "sim:bad-crc", many::line_type::sim, "", "bad-crc"},
                    value_case{"None", "none", many::line_type::other, "", ""},
                    value_case{"Absent", "absent", many::line_type::other, "", ""},
                    value_case{"Tcp", "tcp:[::1]:7001", many::line_type::tcp, "", ""},
                    value_case{"Rfc2217", "rfc2217://rack/1:2217", many::line_type::rfc2217, "", ""},
                    value_case{"Device", "/dev/ttyUSB0", many::line_type::device, "/dev/ttyUSB0", ""},
                    value_case{"UsbBeforeAPath", "usb:a/b", many::line_type::usb, "", ""},
                    value_case{"NoForm", "com:2", many::line_type::other, "", ""}),
    [](const testing::TestParamInfo<value_case>& i) { return i.param.name; });

TEST(ManyLines, TcpAndRfc2217AtOnePlaceAreOneHostAndPort) {
    // The schemes differ but the address and port agree, which is enough for a refusal; the second
    // pair differs in the port alone and passes.
    std::vector<many::line_entry> lines{line("a=tcp:[::1]:7001"), line("b=rfc2217://[::1]:7001")};
    EXPECT_NE(many::check_lines(lines, {}).find("same host and port"), std::string::npos);
    std::vector<many::line_entry> apart{line("a=tcp:[::1]:7001"), line("b=rfc2217://[::1]:7002")};
    EXPECT_EQ(many::check_lines(apart, {}), "");
}

}  // namespace
