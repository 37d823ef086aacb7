// The host terminal session: raw mode for the keys, the alternate screen
// for the drawing, and the terminal given back at exit and on signals.
#include "terminal.h"

#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <csignal>
#include <cstdlib>
#include <cstring>

#include "keyboard.h"

namespace host {

namespace {

constexpr std::uint8_t ch_escape = 0x1B;
constexpr std::uint8_t ch_enter = 0x0D;
constexpr std::uint8_t ch_backspace = 0x08;

// Sequences around the drawing: the alternate screen, no automatic wrap
// (so the last cell of the last row does not scroll), cursor visibility.
const char enter_sequence[] = "\x1b[?1049h\x1b[?7l\x1b[0m\x1b[2J";
const char leave_sequence[] = "\x1b[0m\x1b[?7h\x1b[?25h\x1b[?1049l";

long long wall_ns() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

void write_all(int fd, const char* data, std::size_t size) {
    while (size > 0) {
        ssize_t n = ::write(fd, data, size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        data += n;
        size -= static_cast<std::size_t>(n);
    }
}

// What the signal path needs, kept where a signal handler may reach it.
termios saved_termios{};
volatile std::sig_atomic_t termios_saved = 0;
volatile std::sig_atomic_t screen_switched = 0;
volatile std::sig_atomic_t resized = 0;
// While the screen is drawn, what the process writes to standard error would
// land on the drawing and vanish with the alternate screen: it is held in a
// file and written to the terminal once the normal screen is back.
volatile std::sig_atomic_t terminal_stderr = -1;
volatile std::sig_atomic_t held_stderr = -1;
terminal* active = nullptr;
bool atexit_registered = false;

const int fatal_signals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGABRT, SIGSEGV, SIGBUS, SIGFPE};
constexpr int fatal_count = sizeof fatal_signals / sizeof fatal_signals[0];
struct sigaction previous_actions[fatal_count];
struct sigaction previous_resize;

void hold_stderr() {
    const char* dir = std::getenv("TMPDIR");
    std::string path = std::string(dir && *dir ? dir : "/tmp") + "/flx-stderr-XXXXXX";
    int fd = ::mkstemp(path.data());
    if (fd < 0) return;
    ::unlink(path.c_str());
    std::fflush(stderr);
    int original = ::dup(2);
    if (original < 0 || ::dup2(fd, 2) < 0) {
        ::close(fd);
        if (original >= 0) ::close(original);
        return;
    }
    terminal_stderr = original;
    held_stderr = fd;
}

// Async-signal-safe: also used by the signal handler.
void release_stderr() {
    int original = terminal_stderr, held = held_stderr;
    if (original < 0) return;
    terminal_stderr = -1;
    held_stderr = -1;
    ::dup2(original, 2);
    ::close(original);
    char buf[4096];
    ::lseek(held, 0, SEEK_SET);
    for (ssize_t n; (n = ::read(held, buf, sizeof buf)) > 0;)
        write_all(2, buf, static_cast<std::size_t>(n));
    ::close(held);
}

// Only async-signal-safe calls: the terminal is given back, then the signal
// takes its default course (SA_RESETHAND has already restored it).
void on_fatal_signal(int sig) {
    if (screen_switched) write_all(1, leave_sequence, sizeof leave_sequence - 1);
    if (termios_saved) ::tcsetattr(0, TCSANOW, &saved_termios);
    release_stderr();
    std::raise(sig);
}

void on_resize(int) { resized = 1; }

void stop_active_at_exit() {
    if (active) active->stop();
}

}  // namespace

terminal::terminal(keyboard& kb, screen& scr) : kb_(kb), scr_(scr) {}

terminal::~terminal() { stop(); }

void terminal::start(bool draw) {
    if (started_) return;
    started_ = true;
    active = this;
    if (!atexit_registered) {
        atexit_registered = true;
        std::atexit(stop_active_at_exit);
    }
    struct sigaction sa {};
    sa.sa_handler = on_fatal_signal;
    sa.sa_flags = SA_RESETHAND;
    sigemptyset(&sa.sa_mask);
    for (int i = 0; i < fatal_count; ++i)
        ::sigaction(fatal_signals[i], &sa, &previous_actions[i]);

    if (::isatty(0) == 1 && ::tcgetattr(0, &saved_termios) == 0) {
        termios raw = saved_termios;
        // Every key arrives as its byte: no echo, no line editing, and no
        // signals or flow control from Ctrl-C, Ctrl-S, Ctrl-Q and the like.
        raw.c_lflag &= ~static_cast<tcflag_t>(ECHO | ICANON | ISIG | IEXTEN);
        raw.c_iflag &= ~static_cast<tcflag_t>(IXON | ICRNL | INLCR | IGNCR | ISTRIP | BRKINT);
        raw.c_cc[VMIN] = 1;
        raw.c_cc[VTIME] = 0;
        termios_saved = 1;
        raw_ = ::tcsetattr(0, TCSANOW, &raw) == 0;
        if (!raw_) termios_saved = 0;
    }
    if (draw && ::isatty(1) == 1) {
        draw_ = true;
        const char* ct = std::getenv("COLORTERM");
        truecolor_ = ct && (std::strcmp(ct, "truecolor") == 0 || std::strcmp(ct, "24bit") == 0);
        struct sigaction wa {};
        wa.sa_handler = on_resize;
        sigemptyset(&wa.sa_mask);
        ::sigaction(SIGWINCH, &wa, &previous_resize);
        screen_switched = 1;
        if (::isatty(2) == 1) hold_stderr();
        write_out(enter_sequence);
        refresh(true);
    }
}

void terminal::write_out(const std::string& text) { write_all(1, text.data(), text.size()); }

void terminal::take_byte(std::uint8_t b) {
    // Escape sequences of cursor and function keys: ESC, then '[' or 'O',
    // parameters, and a final byte from 0x40 to 0x7E. They have no ASCII
    // key and are dropped; ESC on its own is the Esc key.
    switch (escape_state_) {
    case 1:
        if (b == '[' || b == 'O') { escape_state_ = 2; return; }
        escape_state_ = 0;
        kb_.type_ascii(ch_escape);
        break;
    case 2:
        if (b >= 0x40 && b <= 0x7E) escape_state_ = 0;
        return;
    }
    if (b == ch_escape) { escape_state_ = 1; return; }
    if (b == '\n') b = ch_enter;              // a terminal's Enter may come as LF
    else if (b == 0x7F) b = ch_backspace;     // the Backspace key sends DEL
    kb_.type_ascii(b);
}

void terminal::poll_input(int timeout_ms) {
    if (!raw_ || input_ended_) return;
    pollfd p{0, POLLIN, 0};
    if (::poll(&p, 1, timeout_ms) <= 0) {
        if (escape_state_ == 1) { escape_state_ = 0; kb_.type_ascii(ch_escape); }
        return;
    }
    unsigned char buf[64];
    ssize_t n = ::read(0, buf, sizeof buf);
    if (n <= 0) {
        if (n == 0 || (errno != EINTR && errno != EAGAIN)) input_ended_ = true;
        return;
    }
    for (ssize_t i = 0; i < n; ++i) take_byte(buf[i]);
    // An ESC that ends what the terminal sent is the Esc key itself.
    if (escape_state_ == 1) { escape_state_ = 0; kb_.type_ascii(ch_escape); }
}

void terminal::refresh(bool force) {
    if (!draw_) return;
    bool full = resized != 0;
    if (!scr_.dirty && !full && !force) return;
    long long t = wall_ns();
    if (!force && !full && t - last_draw_ns_ < draw_interval_ns) return;
    if (full) {
        resized = 0;
        shown_valid_ = false;
        write_out("\x1b[0m\x1b[2J");
    }
    std::string text = render_ansi(scr_, shown_valid_ ? &shown_ : nullptr, truecolor_);
    if (!text.empty()) write_out(text);
    shown_ = scr_;
    shown_valid_ = true;
    scr_.dirty = false;
    last_draw_ns_ = t;
}

void terminal::stop() {
    if (!started_) return;
    started_ = false;
    if (active == this) active = nullptr;
    if (draw_) {
        screen_switched = 0;
        write_out(leave_sequence);
    }
    if (raw_) {
        termios_saved = 0;
        ::tcsetattr(0, TCSADRAIN, &saved_termios);
    }
    for (int i = 0; i < fatal_count; ++i)
        ::sigaction(fatal_signals[i], &previous_actions[i], nullptr);
    if (draw_) {
        ::sigaction(SIGWINCH, &previous_resize, nullptr);
        // What the program left on its screen stays readable in the
        // terminal's normal screen.
        write_out(screen_text(scr_));
        release_stderr();
        draw_ = false;
    }
    raw_ = false;
}

}  // namespace host
