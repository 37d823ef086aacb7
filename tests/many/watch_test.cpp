// flx-many --watch with pseudo-terminals that appear and vanish: each is
// flashed as it appears, again when it comes back after a failure, and on
// Enter while it stays, every such port (a pseudo-terminal reports no DSR);
// after a success only with --again; banks of modems behind pseudo-terminals,
// with faults and with Ctrl-C.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <chrono>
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

// Waits (10 s at most) until the watcher has looked at `dir` once more from
// now on: the folder itself opened and closed again, the glob's whole read
// of it in between. False when it did not.
bool watcher_looked_again(const std::string& dir) {
    int fd = ::inotify_init1(IN_CLOEXEC);
    if (fd < 0) return false;
    bool opened = false, looked = false;
    if (::inotify_add_watch(fd, dir.c_str(), IN_OPEN | IN_CLOSE_NOWRITE) >= 0) {
        auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!looked && std::chrono::steady_clock::now() < give_up) {
            pollfd p{fd, POLLIN, 0};
            if (::poll(&p, 1, 100) <= 0) continue;
            alignas(inotify_event) char buf[4096];
            ssize_t n = ::read(fd, buf, sizeof buf);
            for (ssize_t at = 0; at < n;) {
                const auto* e = reinterpret_cast<const inotify_event*>(buf + at);
                if (e->len == 0) {  // the folder itself, not a file in it
                    if (e->mask & IN_OPEN) opened = true;
                    else if (opened && (e->mask & IN_CLOSE_NOWRITE)) looked = true;
                }
                at += static_cast<ssize_t>(sizeof(inotify_event) + e->len);
            }
        }
    }
    ::close(fd);
    return looked;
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
                EXPECT_TRUE(watcher_looked_again(dir)) << "the watcher never saw the port gone";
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

// A port that vanishes after a success and comes back (the adapter plugged
// in again, with a modem behind it that was never flashed) is flashed again
// with --again alone. Whole downloads in seconds: flx_small against a modem
// that holds the same small images. port-b appears once port-a is back, so
// when port-b's run has ended port-a has been seen back for a whole run.
class ManyWatchAfterSuccess : public testing::TestWithParam<bool> {};

TEST_P(ManyWatchAfterSuccess, APortBackIsFlashedAgainOnlyWithAgain) {
    const bool again = GetParam();
    std::string dir = flxtest::make_temp_dir();
    const std::string link_a = dir + "/port-a", link_b = dir + "/port-b";
    auto first = std::make_unique<flxtest::modem_peer>("pty-small");
    std::unique_ptr<flxtest::modem_peer> second, other;
    std::vector<std::string> args{"--yes", "--plain", "--flx", FLX_SMALL_PATH, "--watch", dir + "/port-*",
                                  "--report", dir + "/r.jsonl"};
    if (again) args.push_back("--again");
    args.insert(args.end(), {"--", "/b=115200"});
    int step = 0;
    flxtest::many_run r = flxtest::run_many(args, dir, {}, [&](const std::string& out, int) {
        switch (step) {
        case 0:
            if (out.find("watching") == std::string::npos) return 0;
            EXPECT_EQ(::symlink(first->line().c_str(), link_a.c_str()), 0);
            ++step;
            return 0;
        case 1:  // flashed: the port vanishes and comes back with a new modem, then port-b appears
            if (out.find("port-a: done: exit 0") == std::string::npos) return 0;
            ::unlink(link_a.c_str());
            EXPECT_TRUE(watcher_looked_again(dir)) << "the watcher never saw the port gone";
            second = std::make_unique<flxtest::modem_peer>("pty-small");
            other = std::make_unique<flxtest::modem_peer>("pty-small");
            EXPECT_EQ(::symlink(second->line().c_str(), link_a.c_str()), 0);
            EXPECT_EQ(::symlink(other->line().c_str(), link_b.c_str()), 0);
            ++step;
            return 0;
        case 2:
            if (out.find("port-b: done") == std::string::npos) return 0;
            if (again && out.find("port-a-2: done") == std::string::npos) return 0;
            ++step;
            return SIGINT;
        }
        return 0;
    });
    EXPECT_EQ(step, 3) << r.out << r.err;
    EXPECT_EQ(r.exit_code, 130) << r.out << r.err;
    std::map<std::string, int> exits = flxtest::exits_by_label(dir + "/r.jsonl");
    std::map<std::string, int> expected{{"port-a", 0}, {"port-b", 0}};
    if (again) expected["port-a-2"] = 0;
    EXPECT_EQ(exits, expected) << r.out;
    EXPECT_EQ(count(r.out, "port-a-2: try 1"), again ? 1 : 0) << r.out;
    EXPECT_EQ(first->finish()["modem_flash"], "equal");
    EXPECT_EQ(other->finish()["modem_flash"], "equal");
    auto back = second->finish();
    EXPECT_EQ(back["modem_flash"], again ? "equal" : "empty");
    if (!again) {
        EXPECT_EQ(back["peer_received"], "0") << "nothing is sent to a port back after a success";
    }
}

// A port that vanishes and comes back while its run still goes (the adapter
// pulled from a modem that does not answer and plugged into the next one
// before flx has given up) is flashed once that run has failed, as if it
// came back then.
TEST(ManyWatch, APortBackBeforeItsRunEndedIsFlashedWhenTheRunFails) {
    std::string dir = flxtest::make_temp_dir();
    const std::string link_a = dir + "/port-a";
    flxtest::modem_peer mute("pty-small", {"--silent"});  // the run ends with 15 after about 10 s
    std::unique_ptr<flxtest::modem_peer> next;
    int step = 0;
    flxtest::many_run r = flxtest::run_many(
        {"--yes", "--plain", "--flx", FLX_SMALL_PATH, "--watch", dir + "/port-*", "--report", dir + "/r.jsonl", "--",
         "/b=115200"},
        dir, {}, [&](const std::string& out, int) {
            switch (step) {
            case 0:
                if (out.find("watching") == std::string::npos) return 0;
                EXPECT_EQ(::symlink(mute.line().c_str(), link_a.c_str()), 0);
                ++step;
                return 0;
            case 1:  // its run under way: the port vanishes and comes back with the next modem
                if (out.find("port-a: handshake begun") == std::string::npos) return 0;
                ::unlink(link_a.c_str());
                EXPECT_TRUE(watcher_looked_again(dir)) << "the watcher never saw the port gone";
                next = std::make_unique<flxtest::modem_peer>("pty-small");
                EXPECT_EQ(::symlink(next->line().c_str(), link_a.c_str()), 0);
                EXPECT_EQ(out.find("port-a: FAILED"), std::string::npos) << "the run ended too soon to show it";
                ++step;
                return 0;
            case 2:
                if (out.find("port-a-2: done") == std::string::npos) return 0;
                ++step;
                return SIGINT;
            }
            return 0;
        });
    EXPECT_EQ(step, 3) << r.out << r.err;
    EXPECT_EQ(r.exit_code, 130) << r.out << r.err;
    std::map<std::string, int> exits = flxtest::exits_by_label(dir + "/r.jsonl");
    EXPECT_EQ(exits, (std::map<std::string, int>{{"port-a", 15}, {"port-a-2", 0}})) << r.out;
    EXPECT_EQ(next->finish()["modem_flash"], "equal");
}

INSTANTIATE_TEST_SUITE_P(Watch, ManyWatchAfterSuccess, testing::Bool(),
                         [](const testing::TestParamInfo<bool>& p) { return p.param ? "Again" : "NotAgain"; });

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
    std::map<std::string, int> exits = flxtest::exits_by_label(dir + "/r.jsonl");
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

namespace {

// The keys of a watch: Enter arms the failed port again and not the flashed
// one; a flashed port that comes back is said skipped; another key arms
// both; q ends the watch, and the exit code counts the rows not flashed as
// a batch does (not 130: no signal).
TEST(ManyWatch, KeysArmFailedOrAllPortsAndQEndsWithTheCountOfFailures) {
    std::string dir = flxtest::make_temp_dir();
    flxtest::modem_peer ok("pty-small");
    flxtest::modem_peer bad("pty-small", {"--fault", "id-platform"});
    const std::string link_ok = dir + "/port-ok", link_bad = dir + "/port-bad";
    int step = 0;
    flxtest::many_run r = flxtest::run_many(
        {"--yes", "--plain", "--flx", FLX_SMALL_PATH, "--watch", dir + "/port-*", "--report", dir + "/r.jsonl", "--",
         "/b=115200"},
        dir, {}, [&](const std::string& out, int keys) {
            switch (step) {
            case 0:
                if (out.find("watching") == std::string::npos) return 0;
                EXPECT_EQ(::symlink(ok.line().c_str(), link_ok.c_str()), 0);
                EXPECT_EQ(::symlink(bad.line().c_str(), link_bad.c_str()), 0);
                ++step;
                return 0;
            case 1:  // Enter: the failed port again
                if (out.find("port-ok: done: exit 0") == std::string::npos || out.find("port-bad: FAILED") == std::string::npos)
                    return 0;
                (void)!::write(keys, "\n", 1);
                ++step;
                return 0;
            case 2:  // the flashed port comes back
                if (out.find("port-bad-2: FAILED") == std::string::npos) return 0;
                ::unlink(link_ok.c_str());
                EXPECT_TRUE(watcher_looked_again(dir)) << "the watcher never saw the port gone";
                EXPECT_EQ(::symlink(ok.line().c_str(), link_ok.c_str()), 0);
                ++step;
                return 0;
            case 3:  // another key: every port
                if (out.find("port-ok: skipped: already flashed") == std::string::npos) return 0;
                (void)!::write(keys, "a\n", 2);
                ++step;
                return 0;
            case 4:
                if (out.find("port-bad-3: FAILED") == std::string::npos || out.find("port-ok-2: ") == std::string::npos ||
                    (out.find("port-ok-2: done") == std::string::npos && out.find("port-ok-2: FAILED") == std::string::npos))
                    return 0;
                (void)!::write(keys, "q\n", 2);
                ++step;
                return 0;
            }
            return 0;
        });
    EXPECT_EQ(step, 5) << r.out << r.err;
    auto records = flxtest::report_of(dir + "/r.jsonl");
    std::map<std::string, bool> flashed;
    int not_flashed = 0;
    for (const auto& rec : records) {
        flashed[many::text_of(rec, "label")] = many::flag_of(rec, "flashed");
        not_flashed += !many::flag_of(rec, "flashed");
    }
    EXPECT_EQ(flashed.size(), 5u) << r.out;
    EXPECT_TRUE(flashed["port-ok"]);
    EXPECT_FALSE(flashed["port-bad"] || flashed["port-bad-2"] || flashed["port-bad-3"]);
    EXPECT_EQ(flashed.count("port-ok-2"), 1u) << "armed by another key";
    EXPECT_EQ(count(r.out, "port-ok-2: try 1"), 1) << "Enter alone armed only the failed port";
    EXPECT_EQ(r.exit_code, not_flashed) << r.out << r.err;
}

}  // namespace
