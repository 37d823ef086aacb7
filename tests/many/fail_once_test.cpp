// The fail-once modem across processes: in flx by its state file, in the
// TCP program by the connections it serves one after another.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <thread>

#include "run_flx.h"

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
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<std::uint16_t>(port));
    if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) return false;
    const unsigned char probe[10] = {0x1B, 0x1B, 0x4E, 0x56, 0x4B, 0x2D, 0x44, 0x4C, 0x44, 0x0D};
    (void)!::write(fd, probe, sizeof probe);
    pollfd p{fd, POLLIN, 0};
    unsigned char b = 0;
    bool got = ::poll(&p, 1, 1000) > 0 && ::read(fd, &b, 1) == 1 && b == 0x06;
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
