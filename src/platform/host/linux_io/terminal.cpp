// The host terminal session: raw mode for the keys, the alternate screen
// for the drawing, and the terminal given back at exit and on signals.
#include "linux_io/terminal.h"

#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <csignal>
#include <cstdlib>
#include <cstring>

#include "linux_io/real_line.h"
#include "linux_io/serial_device_line.h"
#include "pc/keyboard.h"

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
    restore_terminal_from_signal();
    release_serial_devices();
    std::raise(sig);
}

void on_resize(int) { resized = 1; }

void stop_active_at_exit() {
    if (active) active->stop();
}

}  // namespace

void restore_terminal_from_signal() {
    if (screen_switched) write_all(1, leave_sequence, sizeof leave_sequence - 1);
    screen_switched = 0;
    if (termios_saved) ::tcsetattr(0, TCSANOW, &saved_termios);
    termios_saved = 0;
    release_stderr();
}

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

namespace {

// Scan codes (set 1) of the keys that terminals send as escape sequences.
constexpr std::uint8_t scan_left_shift = 0x2A, scan_ctrl = 0x1D, scan_alt = 0x38, scan_tab = 0x0F;
constexpr std::uint8_t scan_f1 = 0x3B, scan_f11 = 0x57, scan_f12 = 0x58;
constexpr std::uint8_t scan_home = 0x47, scan_up = 0x48, scan_page_up = 0x49, scan_left = 0x4B,
                       scan_right = 0x4D, scan_end = 0x4F, scan_down = 0x50,
                       scan_page_down = 0x51, scan_insert = 0x52, scan_delete = 0x53;
constexpr std::uint8_t scan_release = 0x80;
constexpr std::uint8_t scan_e0 = 0xE0;  // the grey keys of an enhanced keyboard
// xterm's modifier parameter, less one: these bits.
constexpr int mod_shift = 1, mod_alt = 2, mod_ctrl = 4;

struct terminal_key {
    std::uint8_t scan = 0;  // 0: no key
    bool grey = false;
};

// "[17~" and the like: the key of a "~" sequence's first number.
terminal_key tilde_key(int n) {
    switch (n) {
    case 1: case 7: return {scan_home, true};
    case 2: return {scan_insert, true};
    case 3: return {scan_delete, true};
    case 4: case 8: return {scan_end, true};
    case 5: return {scan_page_up, true};
    case 6: return {scan_page_down, true};
    case 11: case 12: case 13: case 14: case 15:
        return {static_cast<std::uint8_t>(scan_f1 + n - 11), false};  // F1-F5
    case 17: case 18: case 19: case 20: case 21:
        return {static_cast<std::uint8_t>(scan_f1 + 5 + n - 17), false};  // F6-F10
    case 23: return {scan_f11, false};
    case 24: return {scan_f12, false};
    default: return {};
    }
}

// The key of a sequence's final letter: cursor keys, Home, End, and F1-F4
// as "O P" to "O S" (or "[1;2P" with a modifier).
terminal_key letter_key(char final) {
    switch (final) {
    case 'A': return {scan_up, true};
    case 'B': return {scan_down, true};
    case 'C': return {scan_right, true};
    case 'D': return {scan_left, true};
    case 'H': return {scan_home, true};
    case 'F': return {scan_end, true};
    case 'P': case 'Q': case 'R': case 'S':
        return {static_cast<std::uint8_t>(scan_f1 + (final - 'P')), false};
    default: return {};
    }
}

}  // namespace

std::vector<std::uint8_t> terminal_key_scan_codes(const std::string& sequence) {
    if (sequence.size() < 2 || (sequence[0] != '[' && sequence[0] != 'O')) return {};
    char final = sequence.back();
    terminal_key key;
    int modifiers = 0;
    if (sequence.size() == 3 && sequence[1] == '[' && final >= 'A' && final <= 'E') {
        key = {static_cast<std::uint8_t>(scan_f1 + (final - 'A')), false};  // Linux console F1-F5
    } else if (sequence == "[Z") {
        key = {scan_tab, false};  // back tab: Shift-Tab
        modifiers = mod_shift;
    } else {
        // Numbers separated by ";" between the introducer and the final byte.
        int numbers[2] = {0, 0};
        int count = 0;
        bool digits = false;
        for (std::size_t i = 1; i + 1 < sequence.size(); ++i) {
            char c = sequence[i];
            if (c >= '0' && c <= '9') {
                if (count == 0) count = 1;
                numbers[count - 1] = numbers[count - 1] * 10 + (c - '0');
                digits = true;
                if (numbers[count - 1] > 99) return {};
            } else if (c == ';' && count == 1) {
                count = 2;
            } else {
                return {};
            }
        }
        if (final == '~' && sequence[0] == '[' && digits) key = tilde_key(numbers[0]);
        else if (final != '~') key = letter_key(final);
        if (count == 2 && numbers[1] >= 2) modifiers = numbers[1] - 1;
    }
    if (key.scan == 0) return {};

    std::vector<std::uint8_t> codes;
    if (modifiers & mod_shift) codes.push_back(scan_left_shift);
    if (modifiers & mod_ctrl) codes.push_back(scan_ctrl);
    if (modifiers & mod_alt) codes.push_back(scan_alt);
    for (std::uint8_t edge : {std::uint8_t{0}, scan_release}) {
        if (key.grey) codes.push_back(scan_e0);
        codes.push_back(static_cast<std::uint8_t>(key.scan | edge));
    }
    if (modifiers & mod_alt) codes.push_back(scan_alt | scan_release);
    if (modifiers & mod_ctrl) codes.push_back(scan_ctrl | scan_release);
    if (modifiers & mod_shift) codes.push_back(scan_left_shift | scan_release);
    return codes;
}

void terminal::take_byte(std::uint8_t b) {
    // Escape sequences of cursor, editing and function keys: ESC, then '['
    // or 'O', parameters, and a final byte from 0x40 to 0x7E ("[[A" to
    // "[[E" on the Linux console). The usual ones become their keys' scan
    // codes, others are dropped; ESC on its own is the Esc key.
    constexpr std::size_t longest_sequence = 16;
    switch (escape_state_) {
    case escape_seen:
        if (b == '[' || b == 'O') {
            escape_sequence_.assign(1, static_cast<char>(b));
            escape_state_ = in_sequence;
            return;
        }
        escape_state_ = no_escape;
        kb_.type_ascii(ch_escape);
        break;
    case in_sequence:
        escape_sequence_ += static_cast<char>(b);
        if (escape_sequence_ == "[[") return;  // one letter follows
        if (b >= 0x40 && b <= 0x7E) {
            escape_state_ = no_escape;
            std::vector<std::uint8_t> codes = terminal_key_scan_codes(escape_sequence_);
            if (!codes.empty()) kb_.press_scancodes(codes);
        } else if (escape_sequence_.size() > longest_sequence) {
            escape_state_ = no_escape;
        }
        return;
    case no_escape:
        break;
    }
    if (b == ch_escape) { escape_state_ = escape_seen; return; }
    if (b == '\n') b = ch_enter;              // a terminal's Enter may come as LF
    else if (b == 0x7F) b = ch_backspace;     // the Backspace key sends DEL
    kb_.type_ascii(b);
}

void terminal::poll_now(int timeout_ms) {
    if (!raw_ || input_ended_) return;
    if (timeout_ms > 0) flush_lines();  // what the UART sent leaves before the wait for a key
    pollfd p{0, POLLIN, 0};
    if (::poll(&p, 1, timeout_ms) <= 0) {
        if (escape_state_ == escape_seen) { escape_state_ = no_escape; kb_.type_ascii(ch_escape); }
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
    if (escape_state_ == escape_seen) { escape_state_ = no_escape; kb_.type_ascii(ch_escape); }
}

void terminal::draw_now(bool force) {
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
    // A notice over the last row is drawn again after anything drawn; one
    // below the drawing only after the terminal was cleared.
    if (!notice_.empty() && ((!text.empty() && notice_row_ == screen::rows) || full)) text += notice_sequence();
    if (!text.empty()) write_out(text);
    shown_ = scr_;
    shown_valid_ = true;
    scr_.dirty = false;
    last_draw_ns_ = t;
}

std::string terminal::notice_sequence() const {
    // The cursor and its attributes saved and restored around it (DECSC, DECRC).
    return "\x1b" "7\x1b[" + std::to_string(notice_row_) + ";1H\x1b[0;1;97;41m" + notice_ + "\x1b[0m\x1b[K\x1b" "8";
}

void terminal::show_notice(const std::string& text) {
    if (!draw_) return;
    winsize ws{};
    int rows = ::ioctl(1, TIOCGWINSZ, &ws) == 0 ? ws.ws_row : 0;
    notice_row_ = rows > screen::rows ? screen::rows + 1 : screen::rows;
    // One line of the screen's width, in plain ASCII.
    notice_.clear();
    for (char ch : text) {
        if (notice_.size() >= static_cast<std::size_t>(screen::columns)) break;
        notice_ += (ch >= 0x20 && ch < 0x7F) ? ch : ' ';
    }
    while (notice_.size() < static_cast<std::size_t>(screen::columns)) notice_ += ' ';
    write_out(notice_sequence());
}

void show_on_terminal(const std::string& text) {
    if (active) active->show_notice(text);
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
    // Only those still ours: a signal that another part has taken over
    // since (the run's own stop signals) stays with it.
    for (int i = 0; i < fatal_count; ++i) {
        struct sigaction now {};
        ::sigaction(fatal_signals[i], nullptr, &now);
        if (now.sa_handler == on_fatal_signal) ::sigaction(fatal_signals[i], &previous_actions[i], nullptr);
    }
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
