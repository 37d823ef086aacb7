// The host terminal seen from the emulated PC. When standard input is a
// terminal it is put in raw mode and its bytes become keystrokes on the
// emulated keyboard; when standard output is a terminal the emulated screen
// is drawn there (CP437 shown as Unicode), and left behind as text at exit.
#ifndef FLX_HOST_TERMINAL_H
#define FLX_HOST_TERMINAL_H

#include <cstdint>
#include <string>

namespace host {

class keyboard;
class screen;

class terminal {
public:
    terminal(keyboard& kb, screen& scr);
    ~terminal();

    // Looks at the host's file descriptors 0 and 1 and sets up raw mode and
    // drawing as they allow. `draw` false keeps the terminal untouched.
    void start(bool draw);
    bool keys_from_terminal() const { return raw_; }
    bool draws_screen() const { return draw_; }

    // Moves waiting terminal bytes to the keyboard, waiting at most
    // `timeout_ms` for the first (0: just look).
    void poll_input(int timeout_ms);
    // Draws what changed, at most every few milliseconds of wall time
    // unless `force`.
    void refresh(bool force = false);
    // Restores the terminal; the last screen stays as lines of text.
    void stop();

private:
    keyboard& kb_;
    screen& scr_;
    bool raw_ = false;
    bool draw_ = false;
    bool started_ = false;
    long long last_draw_ns_ = 0;
    struct saved_termios;
    saved_termios* saved_ = nullptr;
};

// CP437 code point as UTF-8.
std::string cp437_to_utf8(std::uint8_t ch);

}  // namespace host

#endif
