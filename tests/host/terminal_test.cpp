// The host terminal session on a real pseudo-terminal: raw mode, keys,
// drawing, and the terminal given back at the end and on signals.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <string>
#include <vector>

#include "fresh_process.h"
#include "machine.h"
#include "terminal.h"

namespace {

struct pty_pair {
    int master = -1;
    int slave = -1;
    pty_pair() {
        master = ::posix_openpt(O_RDWR | O_NOCTTY);
        if (master < 0 || ::grantpt(master) != 0 || ::unlockpt(master) != 0) return;
        slave = ::open(::ptsname(master), O_RDWR | O_NOCTTY);
    }
    ~pty_pair() {
        if (slave >= 0) ::close(slave);
        if (master >= 0) ::close(master);
    }
    // What the program wrote, until nothing more comes for `quiet_ms`.
    std::string drain(int quiet_ms = 30) const {
        std::string out;
        char buf[4096];
        pollfd p{master, POLLIN, 0};
        while (::poll(&p, 1, quiet_ms) > 0) {
            ssize_t n = ::read(master, buf, sizeof buf);
            if (n <= 0) break;
            out.append(buf, static_cast<std::size_t>(n));
        }
        return out;
    }
};

constexpr tcflag_t cooked_lflags = ECHO | ICANON | ISIG;
const std::string enter_alternate = "\x1b[?1049h";
const std::string leave_alternate = "\x1b[?1049l";

bool contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

TEST(Terminal, OnATerminalKeysArriveRawAndStopGivesTheTerminalBackWithTheScreenAsText) {
    FLX_FRESH({
        pty_pair pty;
        ASSERT_GE(pty.slave, 0);
        termios cooked{};
        ASSERT_EQ(::tcgetattr(pty.slave, &cooked), 0);
        ASSERT_EQ(cooked.c_lflag & cooked_lflags, cooked_lflags);

        host::machine& m = host::machine::get();
        int saved_in = ::dup(0), saved_out = ::dup(1), saved_err = ::dup(2);
        ::dup2(pty.slave, 0);
        ::dup2(pty.slave, 1);
        ::dup2(pty.slave, 2);

        // Not started: the terminal is left alone.
        m.terminal.refresh(true);
        m.terminal.poll_input(0);
        m.terminal.stop();
        std::string untouched = pty.drain(20);

        for (char ch : std::string("Hello \xC9\xCD")) m.screen.teletype(static_cast<std::uint8_t>(ch));
        m.terminal.start(true);
        termios raw{};
        ::tcgetattr(pty.slave, &raw);
        bool from_terminal = m.terminal.keys_from_terminal();
        std::fprintf(stderr, "a message\n");
        std::string first_draw = pty.drain();

        // Only the changed cell is drawn again.
        m.screen.set_cursor(10, 10);
        m.screen.write_char_attr(0xDB, 0x0C);
        m.terminal.refresh(true);
        std::string second_draw = pty.drain();

        const char typed[] = "ab\n\x1b[A\x03\x7f\x1b";
        (void)!::write(pty.master, typed, sizeof typed - 1);
        m.terminal.poll_input(1000);
        for (int i = 0; i < 10000 && (m.keyboard.queued() > 0 || m.keyboard.output_pending()); ++i)
            m.relax();

        m.terminal.stop();
        termios after{};
        ::tcgetattr(pty.slave, &after);
        std::string at_stop = pty.drain();
        m.terminal.stop();
        std::string second_stop = pty.drain(20);

        ::dup2(saved_in, 0);
        ::dup2(saved_out, 1);
        ::dup2(saved_err, 2);

        EXPECT_EQ(untouched, "");
        EXPECT_TRUE(from_terminal);
        EXPECT_EQ(raw.c_lflag & (cooked_lflags | IEXTEN), 0u);
        EXPECT_EQ(raw.c_iflag & (IXON | ICRNL), 0u);
        EXPECT_EQ(first_draw.rfind(enter_alternate, 0), 0u) << first_draw;
        EXPECT_TRUE(contains(first_draw, "Hello ╔═"));
        EXPECT_FALSE(contains(first_draw, "a message")) << "held while the screen is drawn";
        EXPECT_TRUE(contains(second_draw, "█"));
        EXPECT_FALSE(contains(second_draw, "Hello"));

        std::vector<std::uint8_t> keys;
        for (std::uint16_t entry : m.keyboard.buffer()) keys.push_back(entry & 0xFF);
        EXPECT_EQ(keys, (std::vector<std::uint8_t>{'a', 'b', 0x0D, 0x03, 0x08, 0x1B}))
            << "LF as Enter, the arrow key dropped, Ctrl-C a key, DEL as Backspace";

        EXPECT_EQ(after.c_lflag & cooked_lflags, cooked_lflags);
        EXPECT_EQ(after.c_iflag, cooked.c_iflag);
        std::size_t leave = at_stop.find(leave_alternate);
        ASSERT_NE(leave, std::string::npos) << at_stop;
        std::string rows_1_to_9;
        for (int r = 1; r <= 9; ++r) rows_1_to_9 += "\r\n";
        EXPECT_EQ(at_stop.substr(leave + leave_alternate.size()),
                  "Hello ╔═\r\n" + rows_1_to_9 + "          █\r\na message\r\n")
            << "the screen as text, then what went to standard error";
        EXPECT_EQ(second_stop, "");
        EXPECT_FALSE(m.terminal.keys_from_terminal());
    });
}

TEST(Terminal, InterruptOrTerminateSignalRestoresTheTerminalThenEndsTheProcess) {
    for (int sig : {SIGINT, SIGTERM}) {
        pty_pair pty;
        ASSERT_GE(pty.slave, 0);
        std::fflush(nullptr);
        pid_t pid = ::fork();
        if (pid == 0) {
            ::dup2(pty.slave, 0);
            ::dup2(pty.slave, 1);
            ::dup2(pty.slave, 2);
            host::machine::get().terminal.start(true);
            std::fprintf(stderr, "last words\n");
            ::raise(sig);
            std::_Exit(0);
        }
        ASSERT_GT(pid, 0);
        std::string out;
        int status = 0;
        while (::waitpid(pid, &status, WNOHANG) == 0) out += pty.drain(10);
        out += pty.drain(10);
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == sig) << "status " << status;
        termios after{};
        ::tcgetattr(pty.slave, &after);
        EXPECT_EQ(after.c_lflag & cooked_lflags, cooked_lflags);
        EXPECT_TRUE(contains(out, enter_alternate));
        std::size_t leave = out.find(leave_alternate);
        ASSERT_NE(leave, std::string::npos) << out;
        EXPECT_EQ(out.substr(leave + leave_alternate.size()), "last words\r\n");
    }
}

}  // namespace
