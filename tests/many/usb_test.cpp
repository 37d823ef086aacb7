// usb:<serial> through flx-many, end to end, against a USB port listing of
// the test's making (flx_many_fake_usb, the same flx-many with the listing
// read from FLX_FAKE_USB_PORTS): a serial number that names no port or
// several, or the port of one named again, is refused before the question;
// one that names one port flashes the modem behind it (a pseudo-terminal).
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "many_run.h"
#include "modem_peer_process.h"
#include "run_flx.h"

namespace {

std::map<std::string, std::string> listing(const std::string& dir, const std::string& rows) {
    std::ofstream(dir + "/ports.txt") << rows;
    return {{"FLX_FAKE_USB_PORTS", dir + "/ports.txt"}};
}

struct usb_refusal {
    const char* name;
    std::vector<std::string> lines;
    std::vector<std::string> says;
};

void PrintTo(const usb_refusal& c, std::ostream* os) { *os << c.name; }

class ManyUsb : public testing::TestWithParam<usb_refusal> {};

TEST_P(ManyUsb, RefusedBeforeTheQuestion) {
    std::string dir = flxtest::make_temp_dir();
    // Two cheap adapters with one serial number, and one of its own.
    auto env = listing(dir, "0001 /dev/ttyUSB1\n0001 /dev/ttyUSB2\nA50285BI /dev/null\n");
    std::vector<std::string> args{"--flx", FLX_SMALL_PATH};
    args.insert(args.end(), GetParam().lines.begin(), GetParam().lines.end());
    flxtest::many_run r = flxtest::run_many_program(FLX_MANY_FAKE_USB_PATH, args, dir, env);
    EXPECT_EQ(r.exit_code, 250) << r.out << r.err;
    for (const std::string& says : GetParam().says) EXPECT_NE(r.err.find(says), std::string::npos) << r.err;
    EXPECT_EQ(r.out.find("Flash "), std::string::npos) << "refused before the question: " << r.out;
    EXPECT_EQ(r.out.find("try 1"), std::string::npos) << r.out;
}

INSTANTIATE_TEST_SUITE_P(
    Lines, ManyUsb,
    testing::Values(usb_refusal{"SharedSerial", {"sim", "usb:0001"},
                                {"usb:0001 matches 2 serial ports (/dev/ttyUSB1, /dev/ttyUSB2)", "/dev/serial/by-path/"}},
                    usb_refusal{"UnknownSerial", {"sim", "usb:0002"},
                                {"usb:0002 matches no serial port", "/dev/serial/by-path/"}},
                    // The port a serial number names, named again by its path.
                    usb_refusal{"SerialAndItsPort", {"usb:A50285BI", "/dev/null"}, {"are the same device"}}),
    [](const testing::TestParamInfo<usb_refusal>& i) { return std::string(i.param.name); });

// Lines this host does not run refuse nothing: a serial number that names
// no port here (on another host's part, or flashed already and unplugged
// since), or one device in two hosts' parts.
struct left_out_case {
    const char* name;
    std::vector<std::string> args;
};

void PrintTo(const left_out_case& c, std::ostream* os) { *os << c.name; }

class ManyUsbLeftOut : public testing::TestWithParam<left_out_case> {};

TEST_P(ManyUsbLeftOut, RefusesNothing) {
    std::string dir = flxtest::make_temp_dir();
    auto env = listing(dir, "A50285BI /dev/null\n");
    std::ofstream(dir + "/done.jsonl") << "{\"label\":\"b\",\"line\":\"usb:GONE\",\"flashed\":true}\n";
    std::vector<std::string> args{"--yes", "--plain", "--flx", FLX_SMALL_PATH, "--report", dir + "/r.jsonl"};
    args.insert(args.end(), GetParam().args.begin(), GetParam().args.end());
    args.insert(args.end(), {"--", "/b=115200"});
    flxtest::many_run r = flxtest::run_many_program(FLX_MANY_FAKE_USB_PATH, args, dir, env);
    EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
    auto records = flxtest::report_of(dir + "/r.jsonl");
    ASSERT_EQ(records.size(), 1u) << r.out << r.err;
    EXPECT_EQ(many::text_of(records[0], "label"), "a");
}

INSTANTIATE_TEST_SUITE_P(
    Lines, ManyUsbLeftOut,
    testing::Values(left_out_case{"SerialOfAnotherPart", {"--shard", "1/2", "a=sim", "b=usb:NOPE"}},
                    left_out_case{"DeviceInTwoParts", {"--shard", "1/3", "a=sim", "b=/dev/null", "c=usb:A50285BI"}},
                    left_out_case{"SerialFlashedAndGone", {"--resume", "done.jsonl", "a=sim", "b=usb:GONE"}}),
    [](const testing::TestParamInfo<left_out_case>& i) { return std::string(i.param.name); });

TEST(ManyUsbPort, SerialNamingOnePortFlashesTheModemThere) {
    std::string dir = flxtest::make_temp_dir();
    flxtest::modem_peer modem("pty-small");
    auto env = listing(dir, "0001 /dev/ttyUSB1\n0001 /dev/ttyUSB2\nA50285BI " + modem.line() + "\n");
    flxtest::many_run r = flxtest::run_many_program(
        FLX_MANY_FAKE_USB_PATH,
        {"--yes", "--plain", "--flx", FLX_SMALL_PATH, "--report", dir + "/r.jsonl", "bench=usb:A50285BI", "--",
         "/b=115200"},
        dir, env);
    EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
    EXPECT_NE(r.out.find(modem.line()), std::string::npos) << "the listing names the port: " << r.out;
    auto records = flxtest::report_of(dir + "/r.jsonl");
    ASSERT_EQ(records.size(), 1u) << r.out;
    EXPECT_EQ(many::text_of(records[0], "label"), "bench");
    EXPECT_EQ(many::number_of(records[0], "exit"), 0) << r.out;
    EXPECT_EQ(many::text_of(records[0], "usb_serial"), "A50285BI") << "the row names the adapter it flashed through";
    EXPECT_EQ(modem.finish()["modem_flash"], "equal");
}

}  // namespace
