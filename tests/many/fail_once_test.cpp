// The fail-once modem across processes: in flx by its state file, in the
// TCP program by the connections it serves one after another.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <thread>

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
    pid_t pid = ::fork();
    if (pid == 0) {
        ::execl(FLX_MODEM_TCP_PATH, FLX_MODEM_TCP_PATH, "--fault", "fail-once", "--connections", "2", "--port-file",
                (dir + "/port").c_str(), "--report", (dir + "/report").c_str(), "--time-limit", "20", nullptr);
        ::_exit(127);
    }
    int port = 0;
    for (int i = 0; i < 200 && !port; ++i) {
        std::ifstream(dir + "/port") >> port;
        if (!port) ::usleep(20000);
    }
    ASSERT_NE(port, 0);
    EXPECT_FALSE(acknowledged(port));
    EXPECT_TRUE(acknowledged(port));
    int status = 0;
    ::waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    std::stringstream report;
    report << std::ifstream(dir + "/report").rdbuf();
    EXPECT_NE(report.str().find("modem_connection 2"), std::string::npos) << report.str();
}

}  // namespace
