// The host terminal session on a real pseudo-terminal: raw mode, keys,
// drawing, and the terminal given back at the end and on signals.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <string>
#include <vector>

#include "fresh_process.h"
#include "pc/machine.h"
#include "linux_io/terminal.h"

namespace {

// Each result is the full press and release, as the keyboard would send it. A release is the press
// code with bit 7 set, 0x3B then 0xBB for F1, and the grey keys have 0xE0 before both codes.
TEST(TerminalKeys, EscapeSequencesOfTheUsualKeysBecomeTheirScanCodes) {
    using codes = std::vector<std::uint8_t>;
    struct sequence_case {
        const char* sequence;  // after the ESC
        codes scan_codes;
    };
    // In sequences with a second parameter, that number less one holds the modifiers: 1 Shift, 2
    // Alt, 4 Ctrl. So "[1;5P" is Ctrl with F1, and the modifier is pressed before the key and
    // released after it: 0x1D, 0x3B, 0xBB, 0x9D. Sequences that are no key give an empty list, so
    // nothing is typed for them.
    const sequence_case cases[] = {
        {"[A", {0xE0, 0x48, 0xE0, 0xC8}},  {"OA", {0xE0, 0x48, 0xE0, 0xC8}},  // Up
        {"[B", {0xE0, 0x50, 0xE0, 0xD0}},  {"[C", {0xE0, 0x4D, 0xE0, 0xCD}},
        {"[D", {0xE0, 0x4B, 0xE0, 0xCB}},
        {"[H", {0xE0, 0x47, 0xE0, 0xC7}},  {"OH", {0xE0, 0x47, 0xE0, 0xC7}},  // Home
        {"[1~", {0xE0, 0x47, 0xE0, 0xC7}}, {"[7~", {0xE0, 0x47, 0xE0, 0xC7}},
        {"[F", {0xE0, 0x4F, 0xE0, 0xCF}},  {"[4~", {0xE0, 0x4F, 0xE0, 0xCF}},  // End
        {"[2~", {0xE0, 0x52, 0xE0, 0xD2}}, {"[3~", {0xE0, 0x53, 0xE0, 0xD3}},  // Ins, Del
        {"[5~", {0xE0, 0x49, 0xE0, 0xC9}}, {"[6~", {0xE0, 0x51, 0xE0, 0xD1}},  // PgUp, PgDn
        {"OP", {0x3B, 0xBB}},  {"OS", {0x3E, 0xBE}},                          // F1, F4
        {"[11~", {0x3B, 0xBB}}, {"[15~", {0x3F, 0xBF}},                       // F1, F5
        {"[[A", {0x3B, 0xBB}}, {"[[E", {0x3F, 0xBF}},                         // Linux console
        {"[17~", {0x40, 0xC0}}, {"[21~", {0x44, 0xC4}},                       // F6, F10
        {"[23~", {0x57, 0xD7}}, {"[24~", {0x58, 0xD8}},                       // F11, F12
        {"[17;2~", {0x2A, 0x40, 0xC0, 0xAA}},                                 // Shift-F6
        {"[1;5P", {0x1D, 0x3B, 0xBB, 0x9D}},                                  // Ctrl-F1
        {"[1;3A", {0x38, 0xE0, 0x48, 0xE0, 0xC8, 0xB8}},                      // Alt-Up
        {"[Z", {0x2A, 0x0F, 0x8F, 0xAA}},                                     // Shift-Tab
        {"[9~", {}}, {"[200~", {}}, {"[M", {}}, {"[?1;2c", {}}, {"X", {}},   // not keys
    };
    for (const sequence_case& c : cases)
        EXPECT_EQ(host::terminal_key_scan_codes(c.sequence), c.scan_codes) << c.sequence;
}

// Owns both ends of a pseudo-terminal: the code under test gets the slave as its terminal, and the
// test reads and types at the master. A failure while opening leaves slave at -1, so each test
// checks slave before using it.
struct pty_pair {
    int master = -1;
    int slave = -1;
    pty_pair() {
        // O_NOCTTY keeps the pair from becoming the test process's controlling terminal.
        master = ::posix_openpt(O_RDWR | O_NOCTTY);
        // The slave can be opened only after the master has been granted and unlocked.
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
        // The wait starts again after each read, so quiet_ms limits the silence and not the whole
        // time. An end or error on the master also wakes poll; read then gives 0 or less and ends
        // the loop.
        while (::poll(&p, 1, quiet_ms) > 0) {
            ssize_t n = ::read(master, buf, sizeof buf);
            if (n <= 0) break;
            out.append(buf, static_cast<std::size_t>(n));
        }
        return out;
    }
};

// Echo, line editing and signal keys: all three must be on before the session, off during it and
// on again after. With ISIG off, Ctrl-C arrives as byte 3 instead of raising SIGINT.
constexpr tcflag_t cooked_lflags = ECHO | ICANON | ISIG;
// The drawing goes to the terminal's alternate screen, so what the user had before comes back on
// leaving it. The tests use the leave sequence to split the output into drawing and what is left
// for the user to read.
const std::string enter_alternate = "\x1b[?1049h";
const std::string leave_alternate = "\x1b[?1049l";

bool contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

// The typed bytes must end up in the keyboard buffer as words with the scan code above the
// character: 'a' is 0x1E61, and Up, which has no character, is 0x4800. They pass through the
// keyboard's queue first, so the test calls relax until the queue is empty and no output is
// pending, with a limit of 10000 turns so that a stuck key cannot hang it. A second stop must
// write nothing.
TEST(Terminal, OnATerminalKeysArriveRawAndStopGivesTheTerminalBackWithTheScreenAsText) {
    // Descriptors 0 to 2 point at the slave during the session, so results are only gathered there
    // and checked after the saved descriptors are back; a failure message printed earlier would go
    // into the pseudo-terminal and mix with the output under test. Each drain takes what was
    // written since the last one, so its place decides which step the text belongs to.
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

        std::vector<std::uint16_t> keys(m.keyboard.buffer().begin(), m.keyboard.buffer().end());
        EXPECT_EQ(keys, (std::vector<std::uint16_t>{0x1E61, 0x3062, 0x1C0D, 0x4800, 0x2E03, 0x0E08, 0x011B}))
            << "LF as Enter, the Up key as its scan code, Ctrl-C a key, DEL as Backspace";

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

// Something the user must see at once while the screen is drawn (a line
// lost) is not held back with standard error until exit: it is shown on the
// row below the drawing when the terminal has one, else on the drawing's
// last row, and drawn again when the screen is drawn over it.
TEST(Terminal, ANoticeIsShownAtOnceBelowTheDrawingOrOnItsLastRow) {
    struct size_case {
        unsigned short rows;
        int row;  // where the notice goes, 1-based
    };
    // The drawing takes 25 rows. A terminal of 40 has row 26 free for the notice; one of 25 has
    // not, so the notice covers row 25.
    for (const size_case& c : {size_case{40, 26}, size_case{25, 25}}) {
        SCOPED_TRACE(c.rows);
        // The window size is set before start, and the first drawing is drained away, so that
        // shown holds only what the notice caused. The notice must be there without a refresh or a
        // stop.
        FLX_FRESH({
            pty_pair pty;
            ASSERT_GE(pty.slave, 0);
            winsize ws{};
            ws.ws_row = c.rows;
            ws.ws_col = 80;
            ::ioctl(pty.slave, TIOCSWINSZ, &ws);
            host::machine& m = host::machine::get();
            int saved_out = ::dup(1), saved_err = ::dup(2);
            ::dup2(pty.slave, 1);
            ::dup2(pty.slave, 2);
            m.terminal.start(true);
            pty.drain();
            host::show_on_terminal("flx: COM2: the line to tcp:a:1 was lost (the far end closed the connection)");
            std::string shown = pty.drain();
            // The program draws its last row over it: drawn again after.
            m.screen.set_cursor(24, 0);
            m.screen.write_char_attr('X', 0x07);
            m.terminal.refresh(true);
            std::string redrawn = pty.drain();
            m.terminal.stop();
            pty.drain();
            ::dup2(saved_out, 1);
            ::dup2(saved_err, 2);
            std::string at = "\x1b[" + std::to_string(c.row) + ";1H";
            EXPECT_TRUE(contains(shown, at)) << shown;
            EXPECT_TRUE(contains(shown, "the line to tcp:a:1 was lost")) << shown;
            if (c.row == 25) {
                // Only here do the drawing and the notice share a row: the X wipes part of the
                // notice, so it has to be sent again, and after the X. On row 26 the drawing does
                // not touch it.
                EXPECT_TRUE(contains(redrawn, "was lost")) << redrawn;
                EXPECT_LT(redrawn.find('X'), redrawn.rfind("was lost")) << "the notice stays on top";
            }
        });
    }
}

// The signal really ends the process, so the session runs in a forked child while the parent keeps
// the pseudo-terminal and looks at what is left of it.
TEST(Terminal, InterruptOrTerminateSignalRestoresTheTerminalThenEndsTheProcess) {
    for (int sig : {SIGINT, SIGTERM}) {
        pty_pair pty;
        ASSERT_GE(pty.slave, 0);
        // Buffered output would otherwise be copied into the child and could be written twice.
        std::fflush(nullptr);
        pid_t pid = ::fork();
        if (pid == 0) {
            ::dup2(pty.slave, 0);
            ::dup2(pty.slave, 1);
            ::dup2(pty.slave, 2);
            host::machine::get().terminal.start(true);
            // Written while the screen is drawn, so it is held back; it must still come out
            // although the process ends by a signal.
            std::fprintf(stderr, "last words\n");
            ::raise(sig);
            // Reached only if the signal did not end the process. The exit is then a normal one,
            // which fails the WIFSIGNALED check, and _Exit keeps the child from running on into
            // the parent's tests.
            std::_Exit(0);
        }
        ASSERT_GT(pid, 0);
        // The output is read while waiting: a child blocked on a full pseudo-terminal would never
        // end.
        std::string out;
        int status = 0;
        while (::waitpid(pid, &status, WNOHANG) == 0) out += pty.drain(10);
        // Picks up what the child wrote between the last drain and its end.
        out += pty.drain(10);
        // The parent must see death by the same signal, not an exit code, so a shell can tell that
        // the program was interrupted.
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == sig) << "status " << status;
        // The parent still holds the slave open, so the settings the child left can be read after
        // its end.
        termios after{};
        ::tcgetattr(pty.slave, &after);
        EXPECT_EQ(after.c_lflag & cooked_lflags, cooked_lflags);
        EXPECT_TRUE(contains(out, enter_alternate));
        std::size_t leave = out.find(leave_alternate);
        ASSERT_NE(leave, std::string::npos) << out;
        // Nothing was put on the screen in this test, so no screen text comes before the held
        // line.
        EXPECT_EQ(out.substr(leave + leave_alternate.size()), "last words\r\n");
    }
}

}  // namespace
