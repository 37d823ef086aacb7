// The fail-once modem across processes: in flx by its state file, in the
// TCP program by the connections it serves one after another.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <thread>

#include "modem_tcp_program.h"
#include "run_flx.h"
#include "tcp_relay.h"

namespace {

TEST(ManyFailOnce, FlxStateFileMakesOnlyTheFirstRunFail) {
    std::string dir = flxtest::make_temp_dir();
    std::map<std::string, std::string> env{{"FLX_MODEM", "fail-once"}, {"FLX_MODEM_STATE", dir + "/state"}};
    flxtest::flx_run first = flxtest::run_flx({"/p", "/q"}, "", flxtest::flx_binary(), dir, env);
    EXPECT_EQ(first.exit_code, 15);
    EXPECT_EQ(first.report.fields["modem_flash"], "empty");
    flxtest::flx_run second = flxtest::run_flx({"/p", "/q"}, "", flxtest::flx_binary(), dir, env);
    EXPECT_EQ(second.exit_code, 0);
    EXPECT_EQ(second.report.fields["modem_flash"], "equal");
    // Without a state file each run is a first try.
    env.erase("FLX_MODEM_STATE");
    EXPECT_EQ(flxtest::run_flx({"/p", "/q"}, "", flxtest::flx_binary(), dir, env).exit_code, 15);
}

// Sends the probe on a new connection; true when the modem acknowledges it.
bool acknowledged(int port) {
    int fd = flxtest::connect_loopback(port);
    if (fd < 0) return false;
    bool got = flxtest::probe_acknowledged(fd, 1000);
    ::close(fd);
    return got;
}

TEST(ManyFailOnce, TcpProgramFailsItsFirstConnectionOnly) {
    std::string dir = flxtest::make_temp_dir();
    flxtest::modem_tcp_program modem(
        FLX_MODEM_TCP_PATH,
        {"--fault", "fail-once", "--connections", "2", "--report", dir + "/report", "--time-limit", "20"},
        {dir + "/port"});
    ASSERT_NE(modem.port(), 0);
    EXPECT_FALSE(acknowledged(modem.port()));
    EXPECT_TRUE(acknowledged(modem.port()));
    EXPECT_EQ(modem.wait_for_end(30), 0) << "it ends by itself once both connections were served";
    std::stringstream report;
    report << std::ifstream(dir + "/report").rdbuf();
    EXPECT_NE(report.str().find("modem_connection 2"), std::string::npos) << report.str();
}

}  // namespace
