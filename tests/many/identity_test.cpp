// Which unit got which image: the digest against Python's hashlib, the
// ports' names and USB serial found by the device each link resolves to,
// and a run's rows carrying the identity its start event told; the udev
// rule the ModemManager warning names.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <map>

#include "identity.h"
#include "many_run.h"
#include "modem_manager.h"
#include "resume.h"
#include "run_flx.h"
#include "sha256.h"

namespace {

std::string python_sha256(const std::string& path) {
    std::string cmd = "/usr/bin/python3 -c \"import hashlib,sys; print(hashlib.sha256(open(sys.argv[1],'rb').read()).hexdigest())\" " + path;
    std::string s = flxtest::command_output(cmd);
    while (!s.empty() && s.back() == '\n') s.pop_back();
    return s;
}

// Lengths around the block (64) and its last length field (56), and a long one.
TEST(ManyIdentity, Sha256AgreesWithHashlib) {
    std::string dir = flxtest::make_temp_dir();
    for (std::size_t n : {0, 1, 3, 55, 56, 57, 63, 64, 65, 119, 120, 128, 1000, 319998}) {
        std::string bytes(n, '\0');
        for (std::size_t i = 0; i < n; ++i) bytes[i] = static_cast<char>((i * 131 + n) & 0xFF);
        std::ofstream(dir + "/b", std::ios::binary) << bytes;
        EXPECT_EQ(sha256_hex(reinterpret_cast<const std::uint8_t*>(bytes.data()), n), python_sha256(dir + "/b"))
            << n << " bytes";
    }
}

// A by-id and a by-path link to one device, a serial from the listing by
// another path to it; a device with no link gets none; one plugged in after
// the first look is found on the next.
TEST(ManyIdentity, PortNamesByTheDeviceEachResolvesTo) {
    std::string dir = flxtest::make_temp_dir();
    ::mkdir((dir + "/by-id").c_str(), 0755);
    ::mkdir((dir + "/by-path").c_str(), 0755);
    std::ofstream(dir + "/ttyUSB0") << "";
    std::ofstream(dir + "/ttyUSB1") << "";
    ASSERT_EQ(::symlink((dir + "/ttyUSB0").c_str(), (dir + "/by-id/usb-FTDI_FT232R_A50285BI-if00-port0").c_str()), 0);
    ASSERT_EQ(::symlink("../ttyUSB0", (dir + "/by-path/pci-0000:00:14.0-usb-0:1.1:1.0-port0").c_str()), 0);
    ASSERT_EQ(::symlink((dir + "/ttyUSB0").c_str(), (dir + "/alias").c_str()), 0);
    int listings = 0;
    many::port_names names(
        [&] {
            ++listings;
            return std::multimap<std::string, std::string>{{"A50285BI", dir + "/alias"}};
        },
        dir);
    many::line_identity a, b, later;
    names.name(a, dir + "/by-id/usb-FTDI_FT232R_A50285BI-if00-port0");
    EXPECT_EQ(a.usb_serial, "A50285BI");
    EXPECT_EQ(a.by_id, dir + "/by-id/usb-FTDI_FT232R_A50285BI-if00-port0");
    EXPECT_EQ(a.by_path, dir + "/by-path/pci-0000:00:14.0-usb-0:1.1:1.0-port0");
    names.name(b, dir + "/ttyUSB1");
    EXPECT_EQ(b.usb_serial + b.by_id + b.by_path, "");
    ::sleep(1);
    ::usleep(100000);
    ASSERT_EQ(::symlink((dir + "/ttyUSB1").c_str(), (dir + "/by-path/platform-port1").c_str()), 0);
    names.name(later, dir + "/ttyUSB1");
    EXPECT_EQ(later.by_path, dir + "/by-path/platform-port1");
    EXPECT_EQ(listings, 2) << "read again once, for the device not found";
}

// Every row says which build ran on which host with which image; the
// image's digest is the one of the image the modem got (flash "equal").
TEST(ManyIdentity, RowsCarryTheRunsIdentity) {
    std::string dir = flxtest::make_temp_dir();
    flxtest::many_run c = flxtest::run_many({"--yes", "--report", dir + "/r.csv", "a=sim", "--", "/b=115200"}, dir);
    flxtest::many_run j = flxtest::run_many({"--yes", "--report", dir + "/r2.jsonl", "a=sim", "--", "/b=115200"}, dir);
    ASSERT_EQ(j.exit_code, 0) << j.out << j.err;
    ASSERT_EQ(c.exit_code, 0) << c.out << c.err;
    auto rec = flxtest::report_of(dir + "/r2.jsonl").at(0);
    char host[256] = {};
    ::gethostname(host, sizeof host - 1);
    EXPECT_EQ(many::text_of(rec, "host"), host);
    EXPECT_EQ(many::text_of(rec, "flx_version").rfind("1.00", 0), 0u) << many::text_of(rec, "flx_version");
    EXPECT_EQ(many::text_of(rec, "flash"), "equal");
    EXPECT_EQ(many::number_of(rec, "image_bytes"), 319998);
    const std::string digest = many::text_of(rec, "image_sha256");
    EXPECT_EQ(digest.size(), 64u);
    EXPECT_EQ(digest.find_first_not_of("0123456789abcdef"), std::string::npos) << digest;
    // The same in the CSV, under their own columns.
    std::ifstream csv(dir + "/r.csv");
    std::string header, row;
    std::getline(csv, header);
    std::getline(csv, row);
    auto h = many::csv_cells(header), v = many::csv_cells(row);
    ASSERT_EQ(h.size(), v.size()) << header << "\n" << row;
    std::map<std::string, std::string> by;
    for (std::size_t i = 0; i < h.size(); ++i) by[h[i]] = v[i];
    EXPECT_EQ(by["image_sha256"], digest);
    EXPECT_EQ(by["host"], host);
    EXPECT_EQ(by["image_bytes"], "319998");
}

TEST(ManyIdentity, TheModemManagerWarningNamesARuleFileOfTheProject) {
    const std::string w = modem_manager::warning;
    std::size_t at = w.find("tools/udev/"), end = w.find(".rules");
    ASSERT_NE(at, std::string::npos) << w;
    ASSERT_NE(end, std::string::npos) << w;
    std::ifstream rules(std::string(FLX_SOURCE_DIR) + "/" + w.substr(at, end + 6 - at));
    ASSERT_TRUE(rules.good()) << w;
    int active = 0;
    for (std::string l; std::getline(rules, l);) {
        if (l.empty() || l[0] == '#') continue;
        ++active;
        EXPECT_NE(l.find("ENV{ID_MM_DEVICE_IGNORE}=\"1\""), std::string::npos) << l;
        EXPECT_NE(l.find("SUBSYSTEM==\"tty\""), std::string::npos) << l;
    }
    EXPECT_GT(active, 0);
}

}  // namespace
