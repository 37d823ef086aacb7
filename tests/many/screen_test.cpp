// flx-many at a terminal (a pseudo-terminal): the live screen is drawn on
// the alternate screen, and the terminal is left as it was, after the end
// and after Ctrl-C, with the table on the normal screen; a resized terminal
// is drawn again to its new width.
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <string>
#include <vector>

#include "run_flx.h"

namespace {

// Runs flx-many in a child on the slave side of a pseudo-terminal while the parent, holding the
// master, plays the person at the keyboard. One loop collects all output in a single string and,
// in the Ctrl-C case, resizes the terminal and then types the key, both by elapsed time.
// Afterwards the terminal's flags are compared with those taken before the fork, and the order of
// escape sequences and text in that string shows what was drawn where.
struct screen_case {
    const char* name;
    bool ctrl_c;
};

// googletest finds this by argument-dependent lookup and prints the name instead of the struct's
// raw bytes.
void PrintTo(const screen_case& c, std::ostream* os) { *os << c.name; }

class ManyScreen : public testing::TestWithParam<screen_case> {};

TEST_P(ManyScreen, DrawsOnTheAlternateScreenAndLeavesTheTerminalAsItWas) {
    int master = -1, slave = -1;
    winsize size{24, 100, 0, 0};
    ASSERT_EQ(::openpty(&master, &slave, nullptr, nullptr, &size), 0);
    termios before{};
    ASSERT_EQ(::tcgetattr(slave, &before), 0);
    std::string dir = flxtest::make_temp_dir();
    pid_t pid = ::fork();
    if (pid == 0) {
        ::setsid();
        ::ioctl(slave, TIOCSCTTY, 0);
        ::dup2(slave, 0);
        ::dup2(slave, 1);
        ::dup2(slave, 2);
        ::close(master);
        if (::chdir(dir.c_str()) != 0) ::_exit(126);
        ::setenv("TERM", "xterm", 1);
        // The resize and the key wait for one and two seconds, so this run must last longer than
        // that.
        if (GetParam().ctrl_c) ::setenv("FLX_PACING", "real", 1);
        ::execl(FLX_MANY_PATH, FLX_MANY_PATH, "--yes", "a=sim", "b=sim:id-platform", "--", "/b=115200", nullptr);
        ::_exit(127);
    }
    std::string out;
    int status = 0;
    bool sent = false;
    std::size_t resized_at = 0;
    auto start = std::chrono::steady_clock::now();
    for (;;) {
        pollfd p{master, POLLIN, 0};
        // The 100 ms limit lets the checks below run even while the child prints nothing.
        if (::poll(&p, 1, 100) > 0) {
            char buf[4096];
            ssize_t n = ::read(master, buf, sizeof buf);
            if (n <= 0) break;  // every writer gone
            out.append(buf, static_cast<std::size_t>(n));
        }
        // The parent keeps its own slave descriptor open, so the child's end is noticed here; -1
        // then stops the later wait from reaping it twice.
        if (::waitpid(pid, &status, WNOHANG) == pid) {
            pid = -1;
            break;
        }
        auto waited = std::chrono::steady_clock::now() - start;
        if (GetParam().ctrl_c && !resized_at && out.find("handshake") != std::string::npos &&
            waited > std::chrono::seconds(1)) {
            winsize narrow{20, 40, 0, 0};
            ::ioctl(master, TIOCSWINSZ, &narrow);  // SIGWINCH to flx-many
            // Marks where output after the resize begins. It can't be 0 here, since "handshake"
            // was already found, so 0 safely means not yet resized.
            resized_at = out.size();
        }
        if (GetParam().ctrl_c && !sent && out.find("handshake") != std::string::npos &&
            waited > std::chrono::seconds(2)) {
            (void)!::write(master, "\x03", 1);
            sent = true;
        }
        if (waited > std::chrono::seconds(60)) {
            ::kill(pid, SIGKILL);
            break;
        }
    }
    if (pid > 0) ::waitpid(pid, &status, 0);
    // What is left to read: the table after the screen.
    for (pollfd p{master, POLLIN, 0}; ::poll(&p, 1, 50) > 0;) {
        char buf[4096];
        ssize_t n = ::read(master, buf, sizeof buf);
        if (n <= 0) break;
        out.append(buf, static_cast<std::size_t>(n));
    }
    termios after{};
    // Works after the child has gone because the parent still holds the slave.
    ASSERT_EQ(::tcgetattr(slave, &after), 0);
    EXPECT_EQ(after.c_lflag, before.c_lflag);
    EXPECT_EQ(after.c_iflag, before.c_iflag);
    EXPECT_EQ(after.c_oflag, before.c_oflag);
    std::size_t enter = out.find("\x1b[?1049h"), leave = out.rfind("\x1b[?1049l"), table = out.rfind("label  line");
    EXPECT_NE(enter, std::string::npos) << "no alternate screen";
    EXPECT_NE(leave, std::string::npos) << "the alternate screen never left";
    EXPECT_LT(leave, table) << "the table comes on the normal screen";
    EXPECT_NE(out.find("flx-many: 2 lines"), std::string::npos);
    if (GetParam().ctrl_c) {
        EXPECT_NE(out.find("stopped in"), std::string::npos);
        // Drawn again to 40 columns: the header cut before its end.
        ASSERT_GT(resized_at, 0u);
        std::string narrow = out.substr(resized_at, leave - resized_at);
        EXPECT_NE(narrow.find("flx-many: 2 lines"), std::string::npos);
        // "flx-many: 2 lines" takes 17 columns and fits in 40; these later words of the header
        // must not.
        EXPECT_EQ(narrow.find("stops them all"), std::string::npos);
        // 130 is 128 + 2 (SIGINT), returned by a normal exit, not death by the signal.
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 130) << status;
    }
    ::close(master);
    ::close(slave);
}

INSTANTIATE_TEST_SUITE_P(Terminal, ManyScreen,
                         testing::Values(screen_case{"AtTheEnd", false}, screen_case{"AfterCtrlC", true}),
                         [](const testing::TestParamInfo<screen_case>& i) { return std::string(i.param.name); });

}  // namespace
