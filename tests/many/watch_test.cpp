// flx-many --watch with pseudo-terminals that appear and vanish: each is
// flashed as it appears, again when it comes back after a failure, and on
// Enter while it stays, every such port (a pseudo-terminal reports no DSR);
// banks of modems behind pseudo-terminals, with faults and with Ctrl-C.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <map>
#include <memory>

#include "many_run.h"
#include "modem_peer_process.h"
#include "run_flx.h"

namespace {

int count(const std::string& text, const std::string& what) {
    int n = 0;
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

TEST(ManyWatch, PortsThatAppearAreFlashedUntilCtrlC) {
    std::string dir = flxtest::make_temp_dir();
    // Modems that end their run in the handshake, each with its status.
    flxtest::modem_peer a("pty", {"--fault", "id-platform"});
    flxtest::modem_peer b("pty", {"--fault", "id-country"});
    int step = 0;
    flxtest::many_run r = flxtest::run_many(
        {"--yes", "--plain", "--watch", dir + "/port-*", "--report", dir + "/r.jsonl"}, dir, {},
        [&](const std::string& out, int keys) {
            const std::string link_a = dir + "/port-a", link_b = dir + "/port-b";
            switch (step) {
            case 0:  // two ports appear
                if (out.find("watching") == std::string::npos) return 0;
                EXPECT_EQ(::symlink(a.line().c_str(), link_a.c_str()), 0);
                EXPECT_EQ(::symlink(b.line().c_str(), link_b.c_str()), 0);
                ++step;
                return 0;
            case 1:  // both ended: one vanishes and comes back
                if (count(out, "FAILED: exit") < 2) return 0;
                ::unlink(link_a.c_str());
                ::usleep(600000);
                EXPECT_EQ(::symlink(a.line().c_str(), link_a.c_str()), 0);
                ++step;
                return 0;
            case 2:  // both stay: Enter flashes the next modem on each
                if (count(out, "FAILED: exit") < 3) return 0;
                (void)!::write(keys, "\n", 1);
                ++step;
                return 0;
            case 3:
                if (count(out, "FAILED: exit") < 5) return 0;
                ++step;
                return SIGINT;
            }
            return 0;
        });
    EXPECT_EQ(step, 4) << r.out << r.err;
    EXPECT_EQ(r.exit_code, 130) << r.out << r.err;
    auto records = flxtest::report_of(dir + "/r.jsonl");
    ASSERT_EQ(records.size(), 5u) << r.out;
    int platform = 0, country = 0;
    for (const auto& rec : records) {
        int code = static_cast<int>(many::number_of(rec, "exit"));
        platform += code == 16;
        country += code == 18;
    }
    EXPECT_EQ(platform, 3) << "port-a, again when it came back, and on Enter";
    EXPECT_EQ(country, 2) << "port-b, and again on Enter (not when port-a came back)";
    EXPECT_EQ(count(r.out, "port-a: try 1"), 1);
    EXPECT_EQ(count(r.out, "port-a-2: try 1"), 1);
    EXPECT_EQ(count(r.out, "port-b-2: try 1"), 1);
}

}  // namespace

namespace {

// The same bank through pseudo-terminals: a simulated modem behind each,
// each with its own fault, and the exit code of each in the report.
TEST(ManyPty, LinesThroughPseudoTerminalsEachWithItsOwnFault) {
    std::string dir = flxtest::make_temp_dir();
    const std::vector<std::pair<std::string, int>> faults{
        {"id-platform", 16}, {"id-country", 18}, {"erase-error", 27}, {"voltage-error", 29}};
    std::vector<std::unique_ptr<flxtest::modem_peer>> peers;
    std::vector<std::string> args{"--yes", "--report", dir + "/r.jsonl"};
    for (const auto& [fault, code] : faults) {
        peers.push_back(std::make_unique<flxtest::modem_peer>("pty", std::vector<std::string>{"--fault", fault}));
        args.push_back(fault + "=" + peers.back()->line());
    }
    args.insert(args.end(), {"--", "/b=115200"});
    flxtest::many_run r = flxtest::run_many(args, dir);
    EXPECT_EQ(r.exit_code, 4) << r.out << r.err;
    std::map<std::string, int> exits;
    for (const auto& rec : flxtest::report_of(dir + "/r.jsonl"))
        exits[many::text_of(rec, "label")] = static_cast<int>(many::number_of(rec, "exit"));
    for (const auto& [fault, code] : faults) EXPECT_EQ(exits[fault], code) << fault;
}

}  // namespace

namespace {

// Ctrl-C in the middle of downloads over pseudo-terminals: every run ends
// as a stopped run (flx's ending "signal"), and no device is left exclusive.
TEST(ManyPty, CtrlCLeavesNoDeviceExclusive) {
    std::string dir = flxtest::make_temp_dir();
    flxtest::modem_peer a("pty"), b("pty");
    flxtest::many_run r = flxtest::run_many(
        {"--yes", "--report", dir + "/r.jsonl", "a=" + a.line(), "b=" + b.line(), "--", "/b=115200"}, dir, {},
        [](const std::string& out, int) {
            return out.find("a: loader begun") != std::string::npos && out.find("b: loader begun") != std::string::npos
                       ? SIGINT
                       : 0;
        });
    EXPECT_EQ(r.exit_code, 130) << r.out << r.err;
    auto records = flxtest::report_of(dir + "/r.jsonl");
    ASSERT_EQ(records.size(), 2u) << r.out;
    for (const auto& rec : records) {
        EXPECT_EQ(many::text_of(rec, "ending"), "signal") << many::text_of(rec, "label");
        EXPECT_EQ(many::text_of(rec, "stage"), "stopped in loader") << many::text_of(rec, "label");
    }
    for (const std::string& dev : {a.line(), b.line()}) {
        int fd = ::open(dev.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
        ASSERT_GE(fd, 0) << dev;
        int exclusive = -1;
        EXPECT_EQ(::ioctl(fd, TIOCGEXCL, &exclusive), 0);
        EXPECT_EQ(exclusive, 0) << dev << " was left exclusive";
        ::close(fd);
    }
}

}  // namespace
