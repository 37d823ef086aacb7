// The simulator's TCP program serving a bank of modems at once (--modems):
// each modem on a port of its own with its own fault, settings and report,
// flashed through flx-many; a connection that ends early and the time limit
// touching no other modem; the program's own report; its option mistakes.
// Whole downloads in seconds: flx_small against the program holding the
// same small images.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "many_run.h"
#include "modem_tcp_program.h"
#include "run_flx.h"
#include "tcp_relay.h"

namespace {

// "key value" lines by key.
std::map<std::string, std::string> fields_of(const std::string& path) {
    std::map<std::string, std::string> f;
    std::istringstream in(flxtest::read_file(path));
    for (std::string l; std::getline(in, l);) {
        std::size_t sp = l.find(' ');
        f[l.substr(0, sp)] = sp == std::string::npos ? "" : l.substr(sp + 1);
    }
    return f;
}

// flx_modem_tcp_small --modems N with `options`, its reports in dir/modems,
// started at the nice value `nice`.
struct modem_bank {
    std::string reports;
    flxtest::modem_tcp_program process;
    const std::vector<int>& ports;
    modem_bank(const std::string& dir, int modems, const std::vector<std::string>& options, int nice = 0)
        : reports(dir + "/modems"),
          process(FLX_MODEM_TCP_SMALL_PATH, with_options({"--modems", std::to_string(modems), "--report", reports}, options),
                  {dir + "/ports", false, nice}),
          ports(process.ports()) {}
    std::string line(int modem) const { return "tcp:127.0.0.1:" + std::to_string(ports.at(modem - 1)); }
    std::map<std::string, std::string> report(int modem) const {
        return fields_of(reports + "/modem-" + std::to_string(modem) + ".txt");
    }
    std::map<std::string, std::string> program() const { return fields_of(reports + "/program.txt"); }
    // Its exit status once it has ended by itself (within 30 s), or -1.
    int finish() { return process.wait_for_end(30); }

private:
    static std::vector<std::string> with_options(std::vector<std::string> a, const std::vector<std::string>& more) {
        a.insert(a.end(), more.begin(), more.end());
        return a;
    }
};

std::vector<std::string> many_args(const std::string& dir, const modem_bank& bank, const std::vector<int>& modems) {
    std::vector<std::string> a{"--yes", "--plain", "--flx", FLX_SMALL_PATH, "--report", dir + "/r.jsonl"};
    for (int m : modems) a.push_back("m" + std::to_string(m) + "=" + bank.line(m));
    a.insert(a.end(), {"--", "/b=115200"});
    return a;
}

TEST(ModemBank, EveryModemFlashedAtOnceWithItsOwnFaultSettingsAndReport) {
    std::string dir = flxtest::make_temp_dir();
    modem_bank bank(dir, 4, {"--threads", "2", "--fault-for", "3:id-platform", "--set-for", "4:country=0x01",
                             "--time-limit", "60"});
    ASSERT_EQ(bank.ports.size(), 4u);
    flxtest::many_run r = flxtest::run_many(many_args(dir, bank, {1, 2, 3, 4}), dir);
    EXPECT_EQ(r.exit_code, 2) << r.out << r.err;
    EXPECT_EQ(flxtest::exits_by_label(dir + "/r.jsonl"),
              (std::map<std::string, int>{{"m1", 0}, {"m2", 0}, {"m3", 16}, {"m4", 18}}))
        << r.out;
    EXPECT_EQ(bank.finish(), 0) << "the program ends once each modem has served its connection";
    for (int m = 1; m <= 4; ++m) {
        SCOPED_TRACE(m);
        auto f = bank.report(m);
        EXPECT_EQ(f["modem_line"], "tcp, no bit rate travels");
        EXPECT_EQ(f["modem_ending"], "closed");
        EXPECT_EQ(f["modem_bank"], "modem " + std::to_string(m) + " of 4 port " + std::to_string(bank.ports[m - 1]));
        EXPECT_EQ(f.count("modem_cpu"), 0u) << "a bank's processor time is the program's";
        EXPECT_EQ(f.count("modem_connection"), 0u);
    }
    EXPECT_EQ(bank.report(1)["modem_flash"], "equal");
    EXPECT_EQ(bank.report(2)["modem_flash"], "equal");
    EXPECT_EQ(bank.report(1)["modem_fault"], "none");
    EXPECT_EQ(bank.report(3)["modem_fault"], "id-platform");
    EXPECT_EQ(bank.report(3)["modem_handshake_1"], "rate 0 sync C3 entry 00 rejected");
    EXPECT_EQ(bank.report(4)["modem_fault"], "none");
    EXPECT_EQ(bank.report(4)["modem_flash"], "empty");
    auto program = bank.program();
    EXPECT_EQ(program["modem_bank"], "modems 4 threads 2 connections 4");
    EXPECT_EQ(program["modem_cpu"].rfind("user ", 0), 0u) << program["modem_cpu"];
    EXPECT_EQ(program.count("modem_bank_late"), 1u);
    EXPECT_EQ(program.count("modem_bank_input_wait"), 1u);
}

// While two modems take their images, a third's connection takes the probe
// and closes: its report says so, and the two are flashed as ever. Its next
// connection (--connections 2) is a modem just powered on, flashed in turn.
TEST(ModemBank, AConnectionThatEndsEarlyDisturbsNoOtherModem) {
    std::string dir = flxtest::make_temp_dir();
    modem_bank bank(dir, 3, {"--connections", "2", "--threads", "3", "--time-limit", "60"});
    ASSERT_EQ(bank.ports.size(), 3u);
    bool cut = false;
    flxtest::many_run r = flxtest::run_many(many_args(dir, bank, {1, 3}), dir, {}, [&](const std::string& out, int) {
        if (cut || out.find("m1: code begun") == std::string::npos || out.find("m3: code begun") == std::string::npos)
            return 0;
        int fd = flxtest::connect_loopback(bank.ports[1]);
        EXPECT_TRUE(flxtest::probe_acknowledged(fd, 2000));
        ::close(fd);
        cut = true;
        return 0;
    });
    EXPECT_TRUE(cut) << r.out;
    EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
    EXPECT_EQ(flxtest::exits_by_label(dir + "/r.jsonl"), (std::map<std::string, int>{{"m1", 0}, {"m3", 0}}));
    for (int i = 0; i < 100 && bank.report(2).empty(); ++i) ::usleep(20000);
    auto early = bank.report(2);
    EXPECT_EQ(early["modem_ending"], "closed");
    EXPECT_EQ(early["modem_connection"], "1");
    EXPECT_EQ(early["modem_handshake_1"], "rate 0 sync none entry none acknowledged");
    EXPECT_EQ(early["modem_flash"], "empty");
    for (int m : {1, 3}) {
        EXPECT_EQ(bank.report(m)["modem_flash"], "equal") << m;
        EXPECT_EQ(bank.report(m)["modem_connection"], "1") << m;
    }

    std::vector<std::string> again_args = many_args(dir, bank, {1, 2, 3});
    again_args.insert(again_args.begin(), "--append");  // the same report, a second run
    flxtest::many_run again = flxtest::run_many(again_args, dir);
    EXPECT_EQ(again.exit_code, 0) << again.out << again.err;
    EXPECT_EQ(bank.finish(), 0);
    for (int m = 1; m <= 3; ++m) {
        EXPECT_EQ(bank.report(m)["modem_connection"], "2") << m;
        EXPECT_EQ(bank.report(m)["modem_flash"], "equal") << m;
    }
    EXPECT_EQ(bank.program()["modem_bank"], "modems 3 threads 3 connections 6");
}

// At the time limit a modem with a connection ends it, one without reports
// that none came, and the program ends.
TEST(ModemBank, TheTimeLimitEndsEachModemWithItsReport) {
    std::string dir = flxtest::make_temp_dir();
    modem_bank bank(dir, 3, {"--threads", "1", "--time-limit", "1.5"});
    ASSERT_EQ(bank.ports.size(), 3u);
    int fd = flxtest::connect_loopback(bank.ports[0]);
    EXPECT_TRUE(flxtest::probe_acknowledged(fd, 2000));
    EXPECT_EQ(bank.finish(), 0);
    ::close(fd);
    EXPECT_EQ(bank.report(1)["modem_ending"], "time-limit");
    EXPECT_EQ(bank.report(1)["modem_handshake_1"], "rate 0 sync none entry none acknowledged");
    for (int m : {2, 3}) {
        EXPECT_EQ(bank.report(m)["modem_ending"], "no-connection") << m;
        EXPECT_EQ(bank.report(m)["modem_handshakes"], "0") << m;
    }
    EXPECT_EQ(bank.program()["modem_bank"], "modems 3 threads 1 connections 1");
}

// Each thread's nice value, from /proc/PID/task/*/stat (its 19th field).
std::vector<int> thread_nice_values(pid_t pid) {
    std::vector<int> values;
    for (const auto& task : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task")) {
        std::string stat = flxtest::read_file(task.path().string() + "/stat");
        std::istringstream rest(stat.substr(stat.rfind(')') + 2));  // past the command's name
        std::string field;
        for (int i = 3; i <= 19 && rest >> field; ++i) {
        }
        values.push_back(std::stoi(field));
    }
    return values;
}

// A bank started at a lower priority (nice) serves its modems at that
// priority: the serving threads set their scheduler slice and keep the
// nice value they were given.
TEST(ModemBank, ItsThreadsKeepTheNiceValueItWasStartedWith) {
    std::string dir = flxtest::make_temp_dir();
    modem_bank bank(dir, 2, {"--threads", "2", "--time-limit", "5"}, 7);
    ASSERT_EQ(bank.ports.size(), 2u);
    // Each thread has answered a probe: it is in its loop.
    std::vector<int> fds;
    for (int port : bank.ports) {
        fds.push_back(flxtest::connect_loopback(port));
        EXPECT_TRUE(flxtest::probe_acknowledged(fds.back(), 2000));
    }
    std::vector<int> nice = thread_nice_values(bank.process.pid());
    EXPECT_GE(nice.size(), 3u) << "the main thread and two serving threads";
    for (int n : nice) EXPECT_EQ(n, 7);
    for (int fd : fds) ::close(fd);
}

struct option_mistake {
    const char* name;
    std::vector<std::string> args;
    const char* says;
};

class ModemBankOptions : public testing::TestWithParam<option_mistake> {};

TEST_P(ModemBankOptions, AMistakeIsNamedAndNothingListens) {
    std::string dir = flxtest::make_temp_dir();
    std::vector<std::string> a{FLX_MODEM_TCP_SMALL_PATH, "--port-file", dir + "/ports"};
    a.insert(a.end(), GetParam().args.begin(), GetParam().args.end());
    std::string command;
    for (const std::string& s : a) command += "'" + s + "' ";
    std::string err = dir + "/err";
    int status = std::system((command + "2>'" + err + "' </dev/null").c_str());
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 2) << status;
    EXPECT_NE(flxtest::read_file(err).find(GetParam().says), std::string::npos) << flxtest::read_file(err);
    EXPECT_TRUE(flxtest::read_file(dir + "/ports").empty());
}

INSTANTIATE_TEST_SUITE_P(
    Mistakes, ModemBankOptions,
    testing::Values(option_mistake{"NoModems", {"--modems", "0"}, "--modems takes a whole number from 1"},
                    option_mistake{"ModemBeyondTheBank", {"--modems", "2", "--fault-for", "3:none"},
                                   "--fault-for takes a whole number from 1 to 2, not '3'"},
                    option_mistake{"NoModemNumber", {"--modems", "2", "--set-for", "fault_after=5"},
                                   "--set-for takes I:VALUE"},
                    option_mistake{"NoSuchFault", {"--modems", "2", "--fault-for", "2:nosuch"},
                                   "no such fault nosuch"},
                    option_mistake{"NoSuchSetting", {"--modems", "2", "--set-for", "1:nosuch=1"}, "the settings are"},
                    option_mistake{"NoThreads", {"--modems", "2", "--threads", "0"}, "--threads takes"}),
    [](const testing::TestParamInfo<option_mistake>& i) { return i.param.name; });

}  // namespace
