// The host terminal seen from the emulated PC. When standard input is a
// terminal it is put in raw mode and its bytes become keystrokes on the
// emulated keyboard; when standard output is a terminal the emulated screen
// is drawn there (screen_drawing.h), and left behind as text at exit.
#ifndef FLX_HOST_LINUX_IO_TERMINAL_H
#define FLX_HOST_LINUX_IO_TERMINAL_H

#include <cstdint>
#include <string>
#include <vector>

#include "pc/screen.h"
#include "linux_io/screen_drawing.h"

namespace host {

class keyboard;

class terminal {
public:
    terminal(keyboard& kb, screen& scr);
    ~terminal();

    // Looks at the host's file descriptors 0 and 1 and sets up raw mode and
    // drawing as they allow. `draw` false keeps the terminal untouched.
    void start(bool draw);
    // False again once the terminal has hung up: no key can come from it.
    bool keys_from_terminal() const { return raw_ && !input_ended_; }
    bool draws_screen() const { return draw_; }

    // Moves waiting terminal bytes to the keyboard, waiting at most
    // `timeout_ms` for the first (0: just look).
    // Inline: the emulated PC's busy waits call it on every pass.
    void poll_input(int timeout_ms) {
        if (keys_from_terminal()) poll_now(timeout_ms);
    }
    // Draws what changed, at most every few milliseconds of wall time
    // unless `force`.
    void refresh(bool force = false) {
        if (draw_) draw_now(force);
    }
    // Restores the terminal; the last screen stays as lines of text. Safe
    // to call again, and called at process exit and on SIGINT/SIGTERM.
    void stop();

    // Shows `text` (one line) at once while the screen is drawn, where the
    // drawing leaves it alone: the terminal's row below the emulated screen
    // when it has one, else over the screen's last row, drawn again after
    // every draw. Nothing when the screen is not drawn.
    void show_notice(const std::string& text);

    // Wall time that refresh lets pass between two draws unless forced.
    static constexpr long long draw_interval_ns = 15'000'000;

private:
    void write_out(const std::string& text);
    void take_byte(std::uint8_t b);

    keyboard& kb_;
    screen& scr_;
    void poll_now(int timeout_ms);
    void draw_now(bool force);
    bool raw_ = false;
    bool draw_ = false;
    bool started_ = false;
    bool truecolor_ = false;
    bool input_ended_ = false;
    // Where an escape sequence from the terminal stands, and its bytes after ESC.
    enum { no_escape, escape_seen, in_sequence } escape_state_ = no_escape;
    std::string escape_sequence_;
    long long last_draw_ns_ = 0;
    std::string notice_sequence() const;

    screen shown_;          // what the terminal shows now
    bool shown_valid_ = false;
    std::string notice_;    // shown at once and kept in view (show_notice)
    int notice_row_ = 0;    // 1-based
};

// What must be seen at once (a line lost) on the terminal that draws the
// screen (terminal::show_notice), if one does.
void show_on_terminal(const std::string& text);

// Gives the terminal back from a signal handler (async-signal-safe): the
// normal screen, the saved modes, standard error with what was held back.
void restore_terminal_from_signal();

// The scan codes (make and break, with Shift, Ctrl or Alt around them as
// xterm's modifier parameter says) of the key that a terminal sends as ESC
// and `sequence`, such as "[A" (Up), "OP" (F1), "[17;2~" (Shift-F6);
// empty for a sequence that is not a key of the PC keyboard.
std::vector<std::uint8_t> terminal_key_scan_codes(const std::string& sequence);

}  // namespace host

#endif
